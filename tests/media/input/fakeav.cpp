/*
 * Plays the AV library for the inputs: the static functions at the end have the library's
 * signatures, find the live FakeAV through its instance pointer and answer from queues scripted
 * per channel index. Tests fill the queues and read the call records while the inputs call in from
 * their own threads, so one mutex covers both sides. The object must outlive every input that
 * still makes calls, since its destructor takes the table away and clears the pointer.
 */
#include "fakeav.h"

#include "morvik.h"
#include "zoavapi.h"

#include <cstring>

// The table holds plain function pointers without a user argument, so this is how they reach the
// object; only one may exist at a time.
FakeAV *FakeAV::instance = nullptr;

namespace {
// Called before mu is taken, so the test's callback runs without that lock. The counter is atomic
// for the same reason. Without a callback nothing is counted.
void checkGuard(FakeAV *self) {
    if (self->guarded && !self->guarded())
        ++self->unguarded;
}

// Filled by position, so the order must follow the members of ZoAVApi.
const ZoAVApi fakeApi = {FakeAV::recvFrameData2, FakeAV::recvAudioData, FakeAV::checkAudioBuf,
                         FakeAV::clientStart2,   FakeAV::clientExit,    FakeAV::clientStop};
} // namespace

FakeAV::FakeAV() {
    // Set before the table is installed, so that a call arriving at once finds an object; the
    // destructor undoes the two in reverse.
    instance = this;
    zoSetAVApi(&fakeApi);
}

FakeAV::~FakeAV() {
    zoSetAVApi(nullptr);
    instance = nullptr;
}

FakeFrame FakeAV::video(uint8_t sequence, uint8_t flags, uint32_t ts, size_t size, uint16_t codec) {
    FakeFrame f;
    f.result = int(size);
    // Each byte repeats the sequence number, so a test can tell from the content which frame
    // arrived.
    f.data.assign(size, char(sequence));
    f.info.codec = codec;
    f.info.flags = flags;
    f.info.sequence = sequence;
    f.info.timestamp = ts;
    return f;
}

FakeFrame FakeAV::audio(uint32_t ts, size_t size, uint16_t codec) {
    FakeFrame f;
    f.result = int(size);
    f.data.assign(size, 0x55);
    f.info.codec = codec;
    f.info.timestamp = ts;
    return f;
}

FakeFrame FakeAV::code(int result) {
    FakeFrame f;
    f.result = result;
    return f;
}

void FakeAV::pushVideo(int i, const FakeFrame &f) {
    std::lock_guard<std::mutex> l(mu);
    videoQ[i].push_back(f);
}

void FakeAV::pushAudio(int i, const FakeFrame &f) {
    std::lock_guard<std::mutex> l(mu);
    audioQ[i].push_back(f);
}

void FakeAV::setVideoIdle(int i, int r) {
    std::lock_guard<std::mutex> l(mu);
    videoIdle[i] = r;
}

void FakeAV::setAudioIdle(int i, int r) {
    std::lock_guard<std::mutex> l(mu);
    audioIdle[i] = r;
}

std::vector<FakeLogin> FakeAV::logins() {
    // Returns a copy made under the lock, so the caller can walk it while further logins are
    // recorded.
    std::lock_guard<std::mutex> l(mu);
    return loginCalls;
}

std::vector<std::pair<int, int>> FakeAV::exits() {
    std::lock_guard<std::mutex> l(mu);
    return exitCalls;
}

std::vector<int> FakeAV::stops() {
    std::lock_guard<std::mutex> l(mu);
    return stopCalls;
}

int FakeAV::videoQueued(int i) {
    std::lock_guard<std::mutex> l(mu);
    return int(videoQ[i].size());
}

int FakeAV::audioQueued(int i) {
    std::lock_guard<std::mutex> l(mu);
    return int(audioQ[i].size());
}

long long FakeAV::videoReads(int i) {
    std::lock_guard<std::mutex> l(mu);
    return reads[i];
}

long long FakeAV::audioChecks(int i) {
    std::lock_guard<std::mutex> l(mu);
    return checks[i];
}

std::vector<int> FakeAV::videoBufferSizes() {
    std::lock_guard<std::mutex> l(mu);
    return bufferSizes;
}

namespace {
// Hands out the oldest scripted frame of a queue: its bytes and info, or its
// code once. A frame too big for the buffer stays queued (video) or is
// dropped (audio), as the library does.
int take(std::deque<FakeFrame> &q, int idle, char *data, int max, int need, char *info, int infoMax,
         bool keepTooBig, int *infoSize) {
    if (q.empty())
        return idle;
    FakeFrame &f = q.front();
    if (f.result <= 0) {
        // Copied before the pop, which destroys the frame that f refers to. Codes are handed out
        // before the size check, so they get through even when the buffer is too small.
        const int r = f.result;
        q.pop_front();
        return r;
    }
    // need is at least the payload size, so passing this check also keeps the copy below within
    // the buffer. A video frame that stays queued can be fetched again with a larger one.
    if (max < need) {
        if (!keepTooBig)
            q.pop_front();
        return AV_ER_BUFPARA_MAXSIZE_INSUFF;
    }
    std::memcpy(data, f.data.data(), f.data.size());
    uint8_t raw[zoctrl::AVFrmInfo::kSize];
    f.info.write(raw);
    // The info is cut to the caller's space, while infoSize still reports the full length.
    std::memcpy(info, raw, size_t(std::min<int>(infoMax, int(sizeof raw))));
    if (infoSize)
        *infoSize = int(sizeof raw);
    const int r = int(f.data.size());
    q.pop_front();
    return r;
}

int idleOf(const std::map<int, int> &idle, int i) {
    // Looked up with find, because [] would insert 0 for an unset index, and 0 would replace the
    // "not ready" default.
    auto it = idle.find(i);
    return it == idle.end() ? AV_ER_DATA_NOREADY : it->second;
}
} // namespace

int FakeAV::recvFrameData2(int i, char *data, int max, int *actual, int *expected, char *info,
                           int infoMax, int *infoSize, uint32_t *frameNo) {
    FakeAV *self = instance;
    checkGuard(self);
    std::lock_guard<std::mutex> l(self->mu);
    // Counts reads of an empty queue too. The frame number below is this count, so it starts at 1
    // and may skip values between frames.
    ++self->reads[i];
    // Only changes are kept: offers of 100, 100, 200, 100 are recorded as 100, 200, 100.
    if (self->bufferSizes.empty() || self->bufferSizes.back() != max)
        self->bufferSizes.push_back(max);
    *frameNo = uint32_t(self->reads[i]);
    auto &q = self->videoQ[i];
    // Video needs room for the info as well as the payload: a frame of 100 bytes is refused unless
    // the buffer holds 100 + kSize.
    const int need = q.empty() ? 0 : int(q.front().data.size() + zoctrl::AVFrmInfo::kSize);
    const int r =
        take(q, idleOf(self->videoIdle, i), data, max, need, info, infoMax, true, infoSize);
    // Left untouched on codes and refusals, so a caller cannot learn the needed size from them.
    if (r > 0)
        *actual = *expected = r;
    return r;
}

int FakeAV::recvAudioData(int i, char *data, int max, char *info, int infoMax, uint32_t *frameNo) {
    FakeAV *self = instance;
    checkGuard(self);
    std::lock_guard<std::mutex> l(self->mu);
    *frameNo = 0;
    auto &q = self->audioQ[i];
    const int need = q.empty() ? 0 : int(q.front().data.size());
    return take(q, idleOf(self->audioIdle, i), data, max, need, info, infoMax, false, nullptr);
}

int FakeAV::checkAudioBuf(int i) {
    FakeAV *self = instance;
    checkGuard(self);
    std::lock_guard<std::mutex> l(self->mu);
    ++self->checks[i];
    auto &q = self->audioQ[i];
    if (q.empty()) {
        auto it = self->audioIdle.find(i);
        // A scripted error is reported here already, so a reader that checks before it reads still
        // meets it. "Not ready" shows as zero waiting frames instead.
        if (it != self->audioIdle.end() && it->second < 0 && it->second != AV_ER_DATA_NOREADY)
            return it->second;
    }
    // Queued codes count as waiting frames so that the reader meets them.
    return int(q.size());
}

int FakeAV::clientStart2(int sid, const char *, const char *password, uint32_t timeoutSec,
                         uint32_t *, uint8_t channel, int *) {
    FakeAV *self = instance;
    checkGuard(self);
    std::unique_lock<std::mutex> l(self->mu);
    // Recorded before the answer, so a test can see a login that is still hanging.
    self->loginCalls.push_back({sid, password ? password : "", timeoutSec, channel});
    if (!self->loginHangs)
        return self->loginResult;
    // The wait ends on a change of this count, so exits made before the login do not release it:
    // with 2 on entry it takes a third. Waiting gives up mu, which lets clientExit in.
    const uint64_t mark = self->exitCount;
    const bool exited = self->cv.wait_for(l, std::chrono::seconds(timeoutSec),
                                          [&] { return self->exitCount != mark; });
    return exited ? AV_ER_CLIENT_EXIT : AV_ER_TIMEOUT;
}

void FakeAV::clientExit(int sid, uint8_t channel) {
    FakeAV *self = instance;
    checkGuard(self);
    std::lock_guard<std::mutex> l(self->mu);
    self->exitCalls.push_back({sid, channel});
    // Neither sid nor channel is compared, so one exit releases all hanging logins.
    ++self->exitCount;
    self->cv.notify_all();
}

// Makes no guard check, so a stop without the channel guard does not raise the unguarded count.
void FakeAV::clientStop(int index) {
    FakeAV *self = instance;
    std::lock_guard<std::mutex> l(self->mu);
    self->stopCalls.push_back(index);
}
