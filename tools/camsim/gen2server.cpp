/*
 * Runs one camera on the second-generation server, turning the library's callbacks into canals
 * that answer control messages and send paced video and audio. The static callbacks reach the
 * single Gen2Server through g_server; status() creates a canal, starts its stream thread once the
 * client is logged in, and passes on new bit-rate levels. Each canal's streamLoop() sleeps until a
 * frame is due or a switch changes, and sends with its lock released. Canals to be closed are only
 * queued by the callbacks and by dropCanals(); the reaper thread takes them out of the table,
 * joins their stream and closes them in the library. start() and stop() frame all this, and their
 * order of steps matters.
 */
#include "gen2server.h"

#include "morvik.h"
#include "morvik_test.h"
#include "streampace.h"
#include "streamsender.h"
#include "zofrminfo.h"

#include <algorithm>
#include <chrono>

namespace camsim {

namespace {

// The server's callbacks carry no context of ours: one server a process.
std::atomic<Gen2Server *> g_server{nullptr};

constexpr uint32_t kResendKiB = 4096; // room for key frames beyond 256 KiB
constexpr int kDeviceLoginWaitMs = 15000;
constexpr int kFailuresLogged = 20; // a canal's first refused sends
// DASA: window, clean percentage, keep time, good count, growth; start at
// the full rate.
constexpr int kDasaWindowSec = 3, kDasaCleanPercent = 50, kDasaKeepSec = 5, kDasaGoodCount = 3,
              kDasaGrowthPercent = 50, kDasaStartLevel = 0;

// The canal's session is gone too once it is closed.
bool fatal(int r) {
    return StreamSender::fatal(r) || r == AV_ER_VEXO_SESSION_CLOSED;
}

// The camera's frame clock, with its rate and jump faults.
uint32_t frameClock(const CameraContext &ctx) {
    return ctx.clock->nowMs(ctx.faults->on(Fault::FastClock), ctx.faults->on(Fault::TimestampJump));
}

// The library stamps the frames it is given by its own clock: a camera's
// library runs on the camera's time, so the clock faults reach those stamps.
uint32_t libraryClock(void *ctx) {
    return frameClock(*static_cast<const CameraContext *>(ctx));
}

} // namespace

// handler_ receives this canal before mu_ and cv_ are constructed, as members are built in the
// order of their declaration; its constructor must not call back into the canal.
Gen2Canal::Gen2Canal(Gen2Server &server, int canal)
    : server_(server), canal_(canal),
      handler_(*server.context().model, *server.context().faults, *this) {}

Gen2Canal::~Gen2Canal() {
    stop();
}

void Gen2Canal::start() {
    std::lock_guard<std::mutex> lock(mu_);
    // One thread in a canal's life: a thread that ended on a fatal send stays joinable until
    // stop(), and after stop() ending_ blocks a late start.
    if (!thread_.joinable() && !ending_)
        thread_ = std::thread([this] { streamLoop(); });
}

void Gen2Canal::stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ending_ = true;
        // The thread is taken out under the lock but joined without it, since streamLoop() needs
        // mu_ to see ending_ and leave. A second call finds an empty thread and has nothing to
        // join.
        t.swap(thread_);
    }
    cv_.notify_all();
    if (t.joinable())
        t.join();
}

void Gen2Canal::setVideo(bool on) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        video_ = on;
    }
    // Wakes streamLoop(), which may be waiting for its first stream or sleeping until the next
    // frame.
    cv_.notify_all();
    server_.context().log->write(
        server_.context().uid(), "stream",
        {JsonLog::num("canal", canal_), JsonLog::str("what", "video"), JsonLog::num("on", on)});
}

void Gen2Canal::setAudio(bool on) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        audio_ = on;
    }
    cv_.notify_all();
    server_.context().log->write(
        server_.context().uid(), "stream",
        {JsonLog::num("canal", canal_), JsonLog::str("what", "audio"), JsonLog::num("on", on)});
}

void Gen2Canal::setLevel(int level) {
    // Only stores the wish: streamLoop() takes the new level at a suitable key frame, and is not
    // woken for it.
    level_ = std::clamp(level, 0, 4);
}

// Runs on the canal's send task; replies only go into its prebuffer.
void Gen2Canal::handleIoctrl(uint32_t type, const uint8_t *data, size_t size) {
    CameraContext &ctx = server_.context();
    const char *name = zoctrl::ioTypeName(type);
    ctx.log->write(ctx.uid(), "ioctrl",
                   {JsonLog::num("canal", canal_), JsonLog::num("type", type),
                    JsonLog::str("name", name ? name : "unknown"),
                    JsonLog::num("size", static_cast<long long>(size)),
                    JsonLog::hex("payload", data, size)});
    for (const Reply &r : handler_.handle(type, data, size)) {
        // The request has been handled by now and its effects stay; the Silent fault withholds
        // just the answers.
        if (ctx.faults->on(Fault::Silent))
            continue;
        int res =
            MORVIK2_SendIOCtrl(canal_, r.type, reinterpret_cast<const char *>(r.payload.data()),
                               static_cast<int>(r.payload.size()));
        const char *rn = zoctrl::ioTypeName(r.type);
        ctx.log->write(ctx.uid(), "reply",
                       {JsonLog::num("canal", canal_), JsonLog::num("type", r.type),
                        JsonLog::str("name", rn ? rn : "unknown"),
                        JsonLog::num("size", static_cast<long long>(r.payload.size())),
                        JsonLog::num("result", res)});
    }
}

int Gen2Canal::sendVideo(const VideoClip &clip, size_t index) {
    const EncodedFrame &f = clip.frames[index];
    int r = MORVIK2_SendFrameData(canal_, clip.codec, f.key ? 1 : 0, f.data.data(),
                                  static_cast<int>(f.data.size()));
    // Any other result, success included, goes back to the caller; the fallback is only for a
    // refused frame in meta mode.
    if (r != AV_ER_NOT_SUPPORTED || server_.settings().congestion != MORVIK2_CONGESTION_CTRL_META)
        return r;
    // The meta mode takes only meta data: the frame goes as that, with our info.
    CameraContext &ctx = server_.context();
    // Logged once per canal rather than for each frame. Only the stream thread uses metaTold_, so
    // it needs no lock.
    if (!metaTold_) {
        metaTold_ = true;
        ctx.log->write(ctx.uid(), "m2-frame-refused",
                       {JsonLog::num("canal", canal_), JsonLog::num("result", r)});
    }
    zoctrl::AVFrmInfo info;
    info.codec = clip.codec;
    info.flags = f.key ? 1 : 0;
    // In this mode we write the time stamp ourselves, so it must come from the camera's clock for
    // the clock faults to show.
    info.timestamp = frameClock(ctx);
    uint8_t raw[zoctrl::AVFrmInfo::kSize];
    info.write(raw);
    return MORVIK2_SendMetaData(canal_, f.data.data(), static_cast<int>(f.data.size()), raw,
                                sizeof raw);
}

void Gen2Canal::streamLoop() {
    using Clock = std::chrono::steady_clock;
    CameraContext &ctx = server_.context();
    const Gen2Settings &s = server_.settings();
    avServSetResendSize(canal_, kResendKiB);
    // The adaptive call takes the congestion mode along with its own settings, so one call is made
    // or the other. The result is only logged; the stream runs either way.
    int r = s.dasa ? MORVIK2_ServerSetDASAEnable(canal_, s.congestion, kDasaWindowSec,
                                                 kDasaCleanPercent, kDasaKeepSec, kDasaGoodCount,
                                                 kDasaGrowthPercent, kDasaStartLevel)
                   : MORVIK2_ServerSetCongestionCtrlMode(canal_, s.congestion);
    ctx.log->write(ctx.uid(), "m2-canal",
                   {JsonLog::num("canal", canal_), JsonLog::num("congestion", s.congestion),
                    JsonLog::num("dasa", s.dasa), JsonLog::num("result", r)});

    const AudioClip *audio = ctx.audio.get();
    int level = level_;
    const VideoClip *clip = &server_.clip(level);
    // 25 frames a second give a step of 40000 microseconds; a rate of 0 counts as 1, which avoids
    // a division by zero. The step and frame count stay those of this first clip, so the clips of
    // the other levels should match it.
    StreamPace video(std::chrono::microseconds(1000000 / std::max(clip->fps, 1)),
                     clip->frames.size());
    // Without an audio clip these are placeholder values; audioOn then stays false and nothing is
    // sent from them.
    StreamPace sound(std::chrono::milliseconds(audio ? audio->frameMs : 1000),
                     audio ? audio->frames.size() : 1);
    bool videoOn = false, audioOn = false;

    std::unique_lock<std::mutex> lock(mu_);
    while (!ending_) {
        // Forgets a stream that was switched off since the last pass, so that switching it on
        // again counts as a fresh start below.
        videoOn = videoOn && video_;
        audioOn = audioOn && audio_;
        cv_.wait(lock, [this] { return ending_ || video_ || audio_; });
        if (ending_)
            break;
        auto now = Clock::now();
        // Pacing begins at the moment of switching on, not at the time the stream last ran.
        if (video_ && !videoOn)
            video.restart(now);
        if (audio_ && !audioOn)
            sound.restart(now);
        videoOn = video_;
        audioOn = audio_ && audio;
        // A silent camera skips the sends but still advances its pace below, so the stream resumes
        // at the place the clock has reached.
        bool silent = ctx.faults->on(Fault::Silent) || ctx.faults->on(Fault::NoStream);
        bool sendVideo = videoOn && video.due(now);
        bool sendAudio = audioOn && sound.due(now);
        // A new rate starts on a key frame, so the picture stays whole.
        if (sendVideo && level_ != level && clip->frames[video.index()].key) {
            const VideoClip &next = server_.clip(level_);
            if (video.index() < next.frames.size() && next.frames[video.index()].key) {
                level = level_;
                clip = &next;
                ctx.log->write(ctx.uid(), "bitrate",
                               {JsonLog::num("canal", canal_), JsonLog::num("level", level),
                                JsonLog::num("kbps", server_.kbps(level))});
            }
        }
        // Released while sending, so that setVideo(), setAudio() and stop() on other threads need
        // not wait for the library.
        lock.unlock();
        int rv = sendVideo && !silent ? this->sendVideo(*clip, video.index()) : 0;
        int ra = 0;
        if (sendAudio && !silent)
            ra = MORVIK2_SendAudioData(canal_, audio->codec, 0, audio->frames[sound.index()].data(),
                                       static_cast<int>(audio->frames[sound.index()].size()));
        lock.lock();
        if ((rv < 0 || ra < 0) && failures_ < kFailuresLogged) {
            ++failures_;
            ctx.log->write(ctx.uid(), "m2-send-failed",
                           {JsonLog::num("canal", canal_), JsonLog::num("video", rv),
                            JsonLog::num("audio", ra)});
        }
        // The thread ends but the canal stays in the server's table until the reaper or the
        // server's stop() removes it.
        if (fatal(rv) || fatal(ra)) {
            ctx.log->write(ctx.uid(), "session-failed",
                           {JsonLog::num("canal", canal_), JsonLog::num("video", rv),
                            JsonLog::num("audio", ra)});
            return;
        }
        // Advances whatever the send returned: a refused or withheld frame is skipped, not tried
        // again.
        if (sendVideo)
            video.advance(now);
        if (sendAudio)
            sound.advance(now);
        // The nearer deadline wins: with video due in 40 ms and sound in 20 ms, the loop wakes
        // after 20.
        auto wake = videoOn && audioOn ? std::min(video.next(), sound.next())
                    : videoOn          ? video.next()
                                       : sound.next();
        // Sleeps to the deadline unless the canal is ending or a switch no longer matches what
        // this pass worked with.
        if (videoOn || audioOn)
            cv_.wait_until(lock, wake, [&] {
                return ending_ || video_ != videoOn || (audio_ && audio) != audioOn;
            });
    }
}

Gen2Server::Gen2Server(CameraContext &ctx, Gen2Settings settings,
                       std::vector<std::shared_ptr<const VideoClip>> levels)
    : ctx_(ctx), settings_(settings), levels_(std::move(levels)) {
    // levels_ is never empty after this, which clip() relies on when it subtracts 1 from the size.
    if (levels_.empty())
        levels_.push_back(ctx_.video);
}

Gen2Server::~Gen2Server() {
    stop();
}

const VideoClip &Gen2Server::clip(int level) const {
    // Levels outside the list use the nearest clip: with a single clip levels 0 to 4 all give
    // index 0, and a negative level gives 0 too.
    return *levels_[std::min(static_cast<size_t>(std::max(level, 0)), levels_.size() - 1)];
}

long long Gen2Server::kbps(int level) const {
    const VideoClip &c = clip(level);
    long long bytes = 0;
    for (const EncodedFrame &f : c.frames)
        bytes += static_cast<long long>(f.data.size());
    // Average rate over the clip: 50 frames of 100000 bytes together at 25 a second give 100000 *
    // 8 * 25 / 50 / 1000 = 400. Dividing last keeps the rounding loss small.
    return c.frames.empty() ? 0
                            : bytes * 8 * c.fps / static_cast<long long>(c.frames.size()) / 1000;
}

bool Gen2Server::start(std::string *error) {
    Gen2Server *none = nullptr;
    // Claims the process's only place, and does so before the server starts, as the callbacks find
    // this object through g_server.
    if (!g_server.compare_exchange_strong(none, this)) {
        *error = "a second-generation server already runs in this process";
        return false;
    }
    // Set before anything is started, so that stop() cleans up after each failure below. ending_
    // and loggedIn_ are not reset afterwards, so one object serves for one start and stop.
    started_ = true;
    // The reaper must be running before callbacks can arrive and queue canals.
    reaper_ = std::thread([this] { reapLoop(); });
    MORVIK_Test_SetClock(libraryClock, &ctx_);
    int r = MORVIK2_ServerStart(ctx_.uid().c_str(), 0, 0, ctx_.auth, onStatus, onError, onIoctrl);
    if (r != 0) {
        *error = "second-generation server start failed: " + std::to_string(r);
        stop();
        return false;
    }
    std::unique_lock<std::mutex> lock(mu_);
    // status() sets loggedIn_, possibly before this wait begins; the condition is tested first, so
    // an early login is not missed.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kDeviceLoginWaitMs),
                      [this] { return loggedIn_; })) {
        // stop() locks mu_ itself, so the lock has to be given up before calling it.
        lock.unlock();
        *error = "device login of " + ctx_.uid() + " did not succeed";
        stop();
        return false;
    }
    return true;
}

void Gen2Server::stop() {
    if (!started_)
        return;
    std::map<int, std::shared_ptr<Gen2Canal>> canals;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ending_ = true;
        // With the table emptied, find() returns null and later callbacks are ignored, while the
        // canals live on in the local map until the server has stopped.
        canals.swap(canals_);
    }
    cv_.notify_all();
    // Joined first, so that no canal is being closed by the reaper while the steps below run. Ids
    // still queued are left to MORVIK2_ServerStop().
    if (reaper_.joinable())
        reaper_.join();
    // The stream threads end before the server does, so none is still sending when it stops.
    for (auto &c : canals)
        c.second->stop();
    MORVIK2_ServerStop(); // stops every canal and their tasks
    // The library holds a pointer to ctx_ for its clock; it is taken back before this object lets
    // go of its context.
    MORVIK_Test_SetClock(nullptr, nullptr);
    canals.clear();
    {
        // Callbacks of the last passes may have announced canals meanwhile.
        std::lock_guard<std::mutex> lock(mu_);
        canals.swap(canals_);
    }
    canals.clear();
    // Given up last: callbacks could arrive until the server had stopped, and no other server may
    // claim the place before then.
    g_server = nullptr;
    started_ = false;
}

void Gen2Server::dropCanals() {
    std::vector<int> ids;
    {
        // The ids are copied because queueStop() takes mu_ again, which would deadlock here. The
        // canals are still open when this returns; the reaper closes them afterwards.
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &c : canals_)
            ids.push_back(c.first);
    }
    for (int id : ids) {
        ctx_.log->write(ctx_.uid(), "session-drop", {JsonLog::num("canal", id)});
        queueStop(id);
    }
}

void Gen2Server::writeStats(std::ostream &out) {
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &c : canals_)
            ids.push_back(c.first);
    }
    static const char digits[] = "0123456789abcdef";
    auto hex = [](const uint8_t *p, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += digits[p[i] >> 4];
            s += digits[p[i] & 15];
        }
        return s;
    };
    for (int id : ids) {
        uint8_t server[MORVIK2_STATISTICAL_DATA_SIZE] = {};
        uint8_t client[MORVIK2_STATISTICAL_CLIENT_DATA_SIZE] = {};
        uint32_t agedVideo = 0, agedAudio = 0;
        // The library is asked without mu_ held, so a canal may have closed since the ids were
        // copied; if any of the reads fails, its line is left out.
        if (MORVIK2_GetStatisticalData(id, server) != 0 ||
            MORVIK2_GetStatisticalClientData(id, client) != 0 ||
            MORVIK_Test_GetAgeDrops(id, &agedVideo, &agedAudio) != 0)
            continue;
        out << "stats canal=" << id << " server=" << hex(server, sizeof server)
            << " client=" << hex(client, sizeof client) << " aged-video=" << agedVideo
            << " aged-audio=" << agedAudio << "\n";
    }
}

int Gen2Server::canalCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(canals_.size());
}

std::shared_ptr<Gen2Canal> Gen2Server::find(int canal) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = canals_.find(canal);
    // The caller shares ownership, so the canal outlives its callback even if the reaper removes
    // it meanwhile. Unknown canals give null.
    return it == canals_.end() ? nullptr : it->second;
}

void Gen2Server::queueStop(int canal) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The same canal may be queued twice, for example by an error and by dropCanals(); the
        // reaper skips an id it no longer finds. Callers must not hold mu_.
        toStop_.push_back(canal);
    }
    cv_.notify_all();
}

// Canals end here, off the send tasks: a canal's stop waits for its task.
void Gen2Server::reapLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return ending_ || !toStop_.empty(); });
        if (ending_)
            return;
        int canal = toStop_.front();
        toStop_.pop_front();
        auto it = canals_.find(canal);
        if (it == canals_.end())
            continue;
        std::shared_ptr<Gen2Canal> c = it->second;
        // Taken out of the table before the lock is released, so new callbacks no longer find a
        // canal that is closing.
        canals_.erase(it);
        lock.unlock();
        // Joins the stream thread first, so it is not sending when the library closes the canal.
        c->stop();
        MORVIK2_ServerStopCanal(canal);
        ctx_.log->write(ctx_.uid(), "session-closed", {JsonLog::num("canal", canal)});
        // Dropped while unlocked, because the last reference runs the destructor, and that joins a
        // thread.
        c.reset();
        lock.lock();
    }
}

// Bytes awaiting resend when the canal's last second closed (-1: unknown).
long long Gen2Server::lastBacklog(int canal) {
    uint8_t block[MORVIK2_STATISTICAL_DATA_SIZE] = {};
    if (MORVIK2_GetStatisticalData(canal, block) != 0)
        return -1;
    const int current = block[2] | block[3] << 8;
    // Ten slots of 60 bytes follow a 12-byte head, and the one before the current is wanted.
    // Current 3 gives slot 2 at byte 132; current 0 wraps to slot 9 at byte 552.
    const uint8_t *slot = block + 12 + ((current + 9) % 10) * 60;
    // Little-endian, 32 bits. The top byte is widened first, as shifting a value of 128 or more by
    // 24 would not fit an int.
    return slot[40] | slot[41] << 8 | slot[42] << 16 | static_cast<long long>(slot[43]) << 24;
}

void Gen2Server::onStatus(int status, int value, int canal, uint8_t, void *, void *) {
    // Read once into s, so the test and the call use the same pointer. Null means that no server
    // holds the place, and the callback is ignored.
    if (Gen2Server *s = g_server)
        s->status(status, value, canal);
}

void Gen2Server::onError(int canal, int code, uint8_t, void *, void *) {
    if (Gen2Server *s = g_server)
        s->error(canal, code);
}

void Gen2Server::onIoctrl(uint32_t type, int canal, uint32_t, const char *data, int size, void *) {
    if (Gen2Server *s = g_server)
        s->ioctrl(canal, type, data, size);
}

void Gen2Server::status(int status, int value, int canal) {
    ctx_.log->write(ctx_.uid(), "m2-status",
                    {JsonLog::num("status", status), JsonLog::num("value", value),
                     JsonLog::num("canal", canal)});
    if (status == 1) {
        std::lock_guard<std::mutex> lock(mu_);
        loggedIn_ = true;
        cv_.notify_all();
    } else if (status == 2 && canal >= 0) {
        std::lock_guard<std::mutex> lock(mu_);
        // Only the entry is made here; its thread waits for status 4. Once ending_ is set, stop()
        // has already emptied the table, so nothing is added.
        if (!ending_)
            canals_[canal] = std::make_shared<Gen2Canal>(*this, canal);
    } else if (status == 4) {
        if (auto c = find(canal))
            c->start();
    } else if (status == 8) {
        if (auto c = find(canal))
            c->setLevel(value);
        // Logged even if the canal is no longer in the table. The rate is that of the clip clip()
        // picks, so a level beyond the list shows the nearest one's.
        ctx_.log->write(ctx_.uid(), "dasa",
                        {JsonLog::num("canal", canal), JsonLog::num("level", value),
                         JsonLog::num("kbps", kbps(value)),
                         JsonLog::num("backlog", lastBacklog(canal))});
    } else if (status == -2 && canal >= 0) {
        queueStop(canal); // its login wait ran out
    }
}

void Gen2Server::error(int canal, int code) {
    ctx_.log->write(ctx_.uid(), "session-failed",
                    {JsonLog::num("canal", canal), JsonLog::num("result", code)});
    // A negative number names no canal, so such an error is only logged.
    if (canal >= 0)
        queueStop(canal);
}

void Gen2Server::ioctrl(int canal, uint32_t type, const char *data, int size) {
    // A negative size becomes 0; cast directly to size_t it would turn into a huge length.
    // Messages for a canal not in the table are dropped without an answer.
    if (auto c = find(canal))
        c->handleIoctrl(type, reinterpret_cast<const uint8_t *>(data),
                        static_cast<size_t>(std::max(size, 0)));
}

} // namespace camsim
