// Temporary stand-in until the session layer lands.
#include "vexolink.h"
#include "vexolink_test.h"
#include <cstdarg>
#include <cstdio>
extern "C" {
// Defines the library's C interface with fixed answers: functions with an int result return -1,
// the unsigned ones return 0, and the void ones do nothing. The exception is
// yelm_platform_snprintf, which really formats. No state is kept, so the order of calls has no
// effect.
int VEXO_Initialize2(unsigned short port) { return -1; }
int VEXO_DeInitialize(void) { return -1; }
// The caller's variable is not written, so it keeps whatever it held before.
void VEXO_Get_Version(unsigned int *version) {  }
void VEXO_Set_Max_Session_Number(unsigned int n) {  }
int VEXO_Get_SessionID(void) { return -1; }
int VEXO_Connect_ByUID_Parallel(const char *uid, int sid) { return -1; }
// The callback is not kept or called; the -1 is the whole answer.
int VEXO_Connect_ByUID_ParallelNB(const char *uid, int sid, VEXO_ConnectCallback cb, void *user) { return -1; }
int VEXO_Connect_Stop_BySID(int sid) { return -1; }
int VEXO_Session_Close(int sid) { return -1; }
int VEXO_Session_Check(int sid, struct st_VexoSessInfo *info) { return -1; }
int VEXO_Check_Session_Status(int sid) { return -1; }
int VEXO_Get_Remote_ProtocolVersion(int sid) { return -1; }
int VEXO_Session_Write(int sid, const char *buf, int size, unsigned char channel) { return -1; }
int VEXO_Session_Channel_ON(int sid, unsigned char channel) { return -1; }
int VEXO_Session_Channel_OFF(int sid, unsigned char channel) { return -1; }
int VEXO_Session_Set_Channel_RcvCb(int sid, unsigned char channel, VEXO_RecvCallback fn, unsigned int guard) { return -1; }
int VEXO_Session_Set_CloseCb(int sid, unsigned char channel, VEXO_CloseCallback fn, unsigned int guard) { return -1; }
// Takes no lock, so the pair gives no exclusion between threads.
void VEXO_Session_Lock(void) {  }
void VEXO_Session_unLock(void) {  }
int VEXO_SendErrorCode(int sid, int code, const char *name, int reserved1, int reserved2) { return -1; }
int VEXO_Device_Login(const char *uid, const char *reserved1, const char *reserved2) { return -1; }
int VEXO_Device_Logout(const char *uid) { return -1; }
// The structure is left as it was; read it only after a result other than -1.
int VEXO_Get_Device_Status(struct st_VexoDeviceStatus *out) { return -1; }
int VEXO_Get_Device_Status_ByUID(const char *uid, struct st_VexoDeviceStatus *out) { return -1; }
int VEXO_Accept(int *sid) { return -1; }
int VEXO_Accept_ByUID(const char *uid, int *sid, int timeoutMs, char *uidOut) { return -1; }
// lan_search.cpp defines the same C name, so one program can link only one of the two.
int VEXO_Lan_Search2(struct st_VexoLanSearchInfo2 *entries, int max, int timeoutMs) { return -1; }
int yelm_TaskMng_Create(unsigned int periodMs, int reserved1, int reserved2, yelm_task_fn fn, void *context) { return -1; }
// Ignores the handle, so passing on the -1 from a failed create does nothing.
void yelm_TaskMng_Delete(int handle) {  }
int yelm_platform_CreateTask(int *handle, yelm_thread_fn fn, void *context, int priority, int stackSize) { return -1; }
int yelm_platform_JoinTask(int handle) { return -1; }
int yelm_platform_DetachTask(int handle) { return -1; }
void yelm_platform_set_thread_name(const char *name) {  }
// The same value on each call, so nothing that needs differing numbers can build on it.
unsigned int yelm_platform_rand(void) { return 0; }
// Returns the length the full text needs, even when it is cut: "hello" into 4 bytes stores "hel"
// and a zero, and returns 5.
int yelm_platform_snprintf(char *b, size_t n, const char *f, ...) { va_list a; va_start(a,f); int r=vsnprintf(b,n,f,a); va_end(a); return r; }
void yelm_platform_sleep_ms(unsigned int ms) {  }
int VEXO_Test_SetServer(const char *hostPort) { return -1; }
void VEXO_Test_ForceMode(int mode) {  }
void VEXO_Test_SetLocalVersions(unsigned int libraryVersion, unsigned int protocolVersion) {  }
void VEXO_Test_SetNatType(int natType) {  }
void VEXO_Test_BlockDirect(int on) {  }
void VEXO_Test_SetPeerTimeout(int ms) {  }
void VEXO_Test_SetConnectTimeout(int ms) {  }
void VEXO_Test_SetLanPort(unsigned short port) {  }
void VEXO_Test_SetFaults(const struct VexoFaultConfig *config) {  }
// Leaves config untouched, so settings passed to VEXO_Test_SetFaults cannot be read back.
void VEXO_Test_GetFaults(struct VexoFaultConfig *config) {  }
void VEXO_Test_GetCounters(struct VexoTestCounters *out) {  }
void VEXO_Test_ResetCounters(void) {  }
unsigned long long VEXO_Test_ExpectedLoss(unsigned long long seed, int direction, double loss, double burst, unsigned long long n) { return 0; }
}
