/*
 * Checks the order in which a ZoBasePlayer drives its three stages, using fakes that do no media
 * work. FakePlayer's factories hand out the fakes, which append their names to the global calls
 * list, while onEvent appends what the player reports to the global events list. A test drives the
 * player, then compares a whole list with the expected one, so an extra, missing or reordered call
 * fails it. Both lists are shared between tests and must be emptied before the step under test.
 */
#include "zobaseplayer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<std::string> calls;

class FakeInput : public ZoBasePlayerInput {
public:
    // The comma operator logs the call first and then returns 0, so the fake reports success.
    int start() override { return calls.push_back("input.start"), 0; }
    void stop() override { calls.push_back("input.stop"); }
    void resume() override { calls.push_back("input.resume"); }
    void pause() override { calls.push_back("input.pause"); }
    void seek(double) override { calls.push_back("input.seek"); }
    double duration() override { return -1.0; }
    // The out pointer is nulled before -1 is returned, so a caller never reads a stale packet.
    int popVideoPacket(ZoBasePlayerInputPacket **out) override { return *out = nullptr, -1; }
    int popAudioPacket(ZoBasePlayerInputPacket **out) override { return *out = nullptr, -1; }
    int speed() override { return 4321; }
    bool isRunning() override { return true; }
    void flush() override { calls.push_back("input.flush"); }
};

class FakeDecoder : public ZoBasePlayerDecoder {
public:
    // Follows start and stop, because resume decides from isRunning whether a stage needs
    // starting. Tests also clear it by hand to play a decoder that ended on its own.
    bool running = false;
    int start() override { return running = true, calls.push_back("decoder.start"), 0; }
    void stop() override { running = false, calls.push_back("decoder.stop"); }
    AVCodecContext *videoCodecContext() override { return nullptr; }
    AVCodecContext *audioCodecContext() override { return nullptr; }
    int popVideoFrame(ZoBasePlayerDecoderFrame **out) override { return *out = nullptr, -1; }
    int popAudioFrame(ZoBasePlayerDecoderFrame **out) override { return *out = nullptr, -1; }
    void freeVideoFrame(ZoBasePlayerDecoderFrame *f) override { delete f; }
    void freeAudioFrame(ZoBasePlayerDecoderFrame *f) override { delete f; }
    bool isRunning() override { return running; }
    void flush() override { calls.push_back("decoder.flush"); }
};

class FakeOutput : public ZoBasePlayerOutput {
public:
    bool running = false;
    // A fixed value that no other fake returns, so a test can tell that the player's time came
    // from the output.
    double time() override { return 12.5; }
    int start() override { return running = true, calls.push_back("output.start"), 0; }
    void stop() override { running = false, calls.push_back("output.stop"); }
    int displayVideo(AVFrame *, double) override { return 0; }
    int playAudio(AVFrame *, double) override { return 0; }
    bool isRunning() override { return running; }
    void flush() override { calls.push_back("output.flush"); }
};

class FakePlayer : public ZoBasePlayer {
public:
    bool makeInput = true;
    // Stopping and closing happen here because virtual calls made later, from the base destructor,
    // would no longer reach this class. Stop comes first, so that stages are halted before close
    // removes them.
    ~FakePlayer() override {
        stop();
        close();
    }
    ZoBasePlayerInput *createInput() override {
        calls.push_back("createInput");
        // The null return is how a test makes open fail; the other two factories always succeed.
        return makeInput ? new FakeInput : nullptr;
    }
    ZoBasePlayerDecoder *createDecoder() override {
        calls.push_back("createDecoder");
        return new FakeDecoder;
    }
    ZoBasePlayerOutput *createOutput() override {
        calls.push_back("createOutput");
        return new FakeOutput;
    }
};

struct Event {
    int code;
    double a, b;
    // Compares the doubles exactly, which works because the expected values 0.0, 12.5 and -1.0 are
    // passed through without arithmetic.
    bool operator==(const Event &o) const {
        return std::tie(code, a, b) == std::tie(o.code, o.a, o.b);
    }
};
std::vector<Event> events;
void onEvent(void *, int code, double a, double b) {
    events.push_back({code, a, b});
}

class MediaBasePlayerTest : public ::testing::Test {
protected:
    // The previous test's player may log stops while it is destroyed, after that test's body, so
    // both lists are emptied here and not at the end of a test. The null user pointer is fine
    // because onEvent ignores it.
    void SetUp() override {
        calls.clear();
        events.clear();
        player.setCallback(nullptr, onEvent);
    }
    FakePlayer player;
};

TEST_F(MediaBasePlayerTest, ClosedPlayerGetters) {
    EXPECT_EQ(player.time(), 0.0);
    EXPECT_EQ(player.duration(), 0.0);
    EXPECT_EQ(player.speed(), 0);
    EXPECT_FALSE(player.isRunning());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isRecording());
    // Starting a closed player counts as success, and the empty calls list below shows that no
    // factory ran either.
    EXPECT_EQ(player.start(), 0); // nothing to start
    player.stop();
    player.flush();
    EXPECT_TRUE(calls.empty());
}

TEST_F(MediaBasePlayerTest, OpenWithoutInputFailsAfterAllFactories) {
    player.makeInput = false;
    EXPECT_EQ(player.open(), -1);
    // The null input does not cut the factories short. The cleanup then stops output before
    // decoder, and no input stop appears because there is no input.
    EXPECT_EQ(calls, (std::vector<std::string>{"createInput", "createDecoder", "createOutput",
                                               "output.stop", "decoder.stop"}));
    // The stages made stay until close, unwired.
    EXPECT_NE(player.decoder(), nullptr);
    EXPECT_EQ(player.decoder()->input(), nullptr);
    player.close();
    EXPECT_EQ(player.decoder(), nullptr);
    EXPECT_EQ(player.output(), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(MediaBasePlayerTest, LifeCycleOrder) {
    ASSERT_EQ(player.open(), 0);
    EXPECT_EQ(player.decoder()->input(), player.input());
    EXPECT_EQ(player.output()->decoder(), player.decoder());
    // Drops the three factory entries that open logged, so the next comparison sees only what
    // start does.
    calls.clear();
    player.start();
    // Starting runs from source to sink, so a stage has its supplier running before it begins.
    EXPECT_EQ(calls, (std::vector<std::string>{"input.start", "decoder.start", "output.start"}));
    EXPECT_TRUE(player.isPlaying());
    // Speed and duration come from the input and time from the output: 4321, -1.0 and 12.5 are the
    // fakes' fixed answers.
    EXPECT_EQ(player.speed(), 4321);
    EXPECT_EQ(player.time(), 12.5);
    EXPECT_EQ(player.duration(), -1.0);

    calls.clear();
    player.pause();
    // Pausing halts the consumers first, in the reverse of the start order. The input is paused,
    // not stopped, which is why the player still counts as running while it no longer counts as
    // playing.
    EXPECT_EQ(calls, (std::vector<std::string>{"output.stop", "decoder.stop", "input.pause"}));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(player.isRunning());

    calls.clear();
    player.resume();
    EXPECT_EQ(calls, (std::vector<std::string>{"input.resume", "decoder.start", "output.start"}));
    calls.clear();
    player.resume(); // running stages are not started twice
    EXPECT_EQ(calls, std::vector<std::string>{"input.resume"});

    // A decoder that ended by itself while the output still drains it: the
    // output lets go of the old queues before the decoder makes new ones.
    static_cast<FakeDecoder *>(player.decoder())->running = false;
    ASSERT_TRUE(player.output()->isRunning());
    calls.clear();
    player.resume();
    // Only the decoder had ended, yet the output is stopped and started again around the decoder's
    // start. Starting the decoder alone would leave the output on queues that are being replaced.
    EXPECT_EQ(calls, (std::vector<std::string>{"input.resume", "output.stop", "decoder.start",
                                               "output.start"}));

    calls.clear();
    player.flush();
    EXPECT_EQ(calls, (std::vector<std::string>{"input.flush", "decoder.flush", "output.flush"}));
    calls.clear();
    player.stop();
    EXPECT_EQ(calls, (std::vector<std::string>{"output.stop", "decoder.stop", "input.stop"}));
    player.close();
    EXPECT_EQ(player.input(), nullptr);
    // FakeInput always claims to run, so false here can only come from the input being gone.
    EXPECT_FALSE(player.isRunning());
}

TEST_F(MediaBasePlayerTest, EventRouting) {
    ASSERT_EQ(player.open(), 0);
    // Input codes 1 and 3 both become player event 1, while 4 and 5 flush the later stages and
    // report nothing. Output codes 0 to 3 become events 2 to 5; code 3 also carries time and
    // duration, hence {5, 12.5, -1.0}. The decoder codes tried, and the unknown codes 9 and 7,
    // have no effect.
    const struct {
        int stage; // 0 input, 1 decoder, 2 output
        int code;
        std::vector<Event> expected;
        std::vector<std::string> calls;
    } table[] = {
        {0, 0, {}, {}},
        {0, 1, {{1, 0.0, 0.0}}, {}},
        {0, 2, {}, {}},
        {0, 3, {{1, 0.0, 0.0}}, {}},
        {0, 4, {}, {"decoder.flush", "output.flush"}},
        {0, 5, {}, {"decoder.flush", "output.flush"}},
        {0, 9, {}, {}},
        {1, 0, {}, {}},
        {1, 3, {}, {}},
        {2, 0, {{2, 0.0, 0.0}}, {}},
        {2, 1, {{3, 0.0, 0.0}}, {}},
        {2, 2, {{4, 0.0, 0.0}}, {}},
        {2, 3, {{5, 12.5, -1.0}}, {}},
        {2, 7, {}, {}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.stage << "/" << row.code);
        // Emptied for each row, so that a row is judged only by its own event.
        events.clear();
        calls.clear();
        if (row.stage == 0)
            player.input()->doEvent(row.code);
        else if (row.stage == 1)
            player.decoder()->doEvent(row.code);
        else
            player.output()->doEvent(row.code);
        EXPECT_EQ(events, row.expected);
        EXPECT_EQ(calls, row.calls);
    }
    // Without a callback nothing is called, and nothing breaks.
    player.setCallback(nullptr, nullptr);
    events.clear();
    player.output()->doEvent(3);
    player.input()->doEvent(1);
    EXPECT_TRUE(events.empty());
}

TEST_F(MediaBasePlayerTest, OneRecorderAtATime) {
    ASSERT_EQ(player.open(), 0);
    // Starting returns 0 although the path cannot be created, so the return value says nothing
    // about the file. A second start while recording also returns 0, and a single stopRecord then
    // ends recording.
    EXPECT_EQ(player.startRecord("/nonexistent/a.mp4", "mp4", 3600.0), 0);
    EXPECT_EQ(player.startRecord("/nonexistent/b.mp4", "mp4", 3600.0), 0);
    EXPECT_TRUE(player.isRecording());
    player.stopRecord();
    EXPECT_FALSE(player.isRecording());
    player.startRecord("/nonexistent/c.mp4", "mp4", 3600.0);
    player.stop(); // stops the recording too
    EXPECT_FALSE(player.isRecording());
}

} // namespace
