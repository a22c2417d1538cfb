// The session-layer seam bound to the real session layer; installed when
// the shared library is loaded.
#include "session_api.h"

#include "vexolink.h"

#include <cstdio>

namespace morvik {
namespace {

// Forwards each call of the seam to the session library and hands its result back unconverted, so
// callers see that library's own return codes, errors included. It has no fields, so one object
// can serve the whole process.
class VexoSession final : public SessionApi {
public:
    int check(int sid, SessionInfo *info) override {
        st_VexoSessInfo si{};
        int rc = VEXO_Session_Check(sid, &si);
        // The caller's struct is written only on success. After a negative code it keeps its old
        // contents, and a null info asks for the code alone.
        if (rc >= 0 && info) {
            info->mode = si.Mode;
            info->peerLibraryVersion = si.PeerLibraryVersion;
            snprintf(info->remoteIp, sizeof info->remoteIp, "%s", si.RemoteIP);
            // The precision stops the read after 20 characters, so UID needs no terminator in the
            // library's struct, while snprintf still terminates the copy.
            snprintf(info->uid, sizeof info->uid, "%.20s", si.UID);
        }
        return rc;
    }
    int checkStatus(int sid) override { return VEXO_Check_Session_Status(sid); }
    int remoteProtocolVersion(int sid) override { return VEXO_Get_Remote_ProtocolVersion(sid); }
    int write(int sid, const uint8_t *buf, int size, uint8_t channel) override {
        return VEXO_Session_Write(sid, reinterpret_cast<const char *>(buf), size, channel);
    }
    int channelOn(int sid, uint8_t channel) override {
        return VEXO_Session_Channel_ON(sid, channel);
    }
    int channelOff(int sid, uint8_t channel) override {
        return VEXO_Session_Channel_OFF(sid, channel);
    }
    int setRecvCb(int sid, uint8_t channel, RecvFn fn, unsigned guard) override {
        return VEXO_Session_Set_Channel_RcvCb(sid, channel, fn, guard);
    }
    int setCloseCb(int sid, uint8_t channel, CloseFn fn, unsigned guard) override {
        return VEXO_Session_Set_CloseCb(sid, channel, fn, guard);
    }
    void lock() override { VEXO_Session_Lock(); }
    void unlock() override { VEXO_Session_unLock(); }
    int sendErrorCode(int sid, int code, const char *name) override {
        return VEXO_SendErrorCode(sid, code, name, 0, 0);
    }
    uint32_t random() override { return yelm_platform_rand(); }
    uint32_t libraryVersion() override {
        unsigned int v = 0;
        VEXO_Get_Version(&v);
        return v;
    }
    int createTask(uint32_t periodMs, void (*fn)(void *), void *context) override {
        return yelm_TaskMng_Create(periodMs, 0, 0, fn, context);
    }
    void deleteTask(int handle) override { yelm_TaskMng_Delete(handle); }
    int initialize(int argument) override {
        // The cast keeps the low 16 bits, so 65537 would arrive as 1.
        return VEXO_Initialize2(static_cast<unsigned short>(argument));
    }
    int deinitialize() override { return VEXO_DeInitialize(); }
    void setMaxSessions(int n) override { VEXO_Set_Max_Session_Number(static_cast<unsigned>(n)); }
    int deviceLogin(const char *uid) override { return VEXO_Device_Login(uid, nullptr, nullptr); }
    int deviceStatus(int out[4]) override {
        // Zeroed first, because out is filled whatever rc says: a field the call leaves alone
        // reads as 0. Callers must look at rc before using the four values.
        st_VexoDeviceStatus st{};
        const int rc = VEXO_Get_Device_Status(&st);
        out[0] = st.LoginState;
        out[1] = st.SessionsInUse;
        out[2] = st.ConnectionsWaiting;
        out[3] = st.MaxSessions;
        return rc;
    }
    int accept(int *sid) override { return VEXO_Accept(sid); }
    int newSessionId() override { return VEXO_Get_SessionID(); }
    int connectByUid(const char *uid, int sid, ConnectDoneFn done, void *user) override {
        return VEXO_Connect_ByUID_ParallelNB(uid, sid, done, user);
    }
    int close(int sid) override { return VEXO_Session_Close(sid); }
};

// Stays above g_install, since objects in one file are constructed in order of definition and
// Install hands out this address.
VexoSession g_vexo;

struct Install {
    Install() {
        // A seam that is already set is kept, so an implementation installed earlier wins over
        // this one.
        if (!sessionApi())
            setSessionApi(&g_vexo);
    }
} g_install;

} // namespace
} // namespace morvik
