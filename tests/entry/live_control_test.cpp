// The live-control channel through real pipes: event lines out, commands in.
#include "entry/live_control.h"
#include "entry/run_options.h"
#include "entry/stage_event.h"
#include "base/show_error.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// A pipe whose ends close with the object (each end at most once).
struct Pipe {
    // On failure pipe2 leaves both ends at -1, so the close calls skip them.
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        // A test may already have closed an end to imitate a departed peer; the -1 left behind
        // makes the second call do nothing.
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (ends[0] >= 0) ::close(ends[0]);
        // Without this reset the destructor would close the same number again, and by then it
        // might belong to another open descriptor.
        ends[0] = -1;
    }
    // Closing the only write end gives the reader end of file, but only after it has read the
    // bytes still buffered.
    void closeWrite() {
        if (ends[1] >= 0) ::close(ends[1]);
        ends[1] = -1;
    }
    // A failed ASSERT returns from this helper only, not from the test that called it. The end is
    // blocking, so a chunk larger than the room in the pipe would wait for a reader.
    void write(const std::string& bytes) const { ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Everything buffered now, without waiting.
    std::string drain() const {
        // With the write end still open, a blocking read on an empty pipe would hang the test.
        // Non-blocking mode makes that read return -1 instead, and the saved flags are put back
        // afterwards.
        const int flags = ::fcntl(ends[0], F_GETFL);
        ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
        std::string text;
        char block[4096];
        // Ends on -1 when the pipe is empty and on 0 when every write end is closed.
        for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;) {
            text.append(block, size_t(n));
        }
        ::fcntl(ends[0], F_SETFL, flags);
        return text;
    }
    int ends[2] = {-1, -1};
};

// Splits at line feeds and drops them. "ab\ncd\n" gives "ab" and "cd", with start moving from 0 to
// 3 to 6, the size of the text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // start is one past the last line feed. "a\nb" leaves it at 2 against a size of 3 and fails;
    // empty text gives 0 against 0 and passes with no lines.
    EXPECT_EQ(start, text.size()) << "the output ends with a complete line";
    return result;
}

// Calls with the same position build equal reports, so tests can rebuild the expected report
// instead of keeping it. The position also serves as a serial number for checking order and loss.
PlaybackReport sampleReport(int64_t position, size_t nameLength = 8) {
    PlaybackReport report;
    report.packageID = "abc123";
    report.showStartFrame = 0;
    report.position = position;
    report.totalFrames = 48000;
    report.maximumBufferBytes = 1 << 20;
    EndpointReport endpoint;
    // The non-ASCII ending sends multi-byte characters through the writing and reading of the
    // line.
    endpoint.name = std::string(nameLength, 'n') + " 輸出";
    endpoint.callbacks = 12;
    report.endpoints.push_back(endpoint);
    return report;
}

TEST(StageEventTest, EventsWriteOnlyTheirSetKeysAndReadBack) {
    EXPECT_EQ(StageEvent::opening().line(), "{\"openingAudio\":true}\n");
    EXPECT_EQ(StageEvent::failure("另一條輸出目前沒有在送音").line(), "{\"error\":\"另一條輸出目前沒有在送音\"}\n");
    const StageEvent report = StageEvent::reporting(sampleReport(480));
    const nlohmann::json json = nlohmann::json::parse(report.line());
    EXPECT_EQ(json.size(), 1u);
    EXPECT_EQ(json.at("report"), sampleReport(480).toJSON());
    EXPECT_EQ(StageEvent::fromLine(report.line()), report);
    EXPECT_EQ(StageEvent::fromLine(StageEvent::opening().line()), StageEvent::opening());

    // The socket's own lines: the attachment (optional keys absent when
    // unset), the ending, a notice.
    StageAttachment unpaired;
    unpaired.package = "/shows/現場";
    unpaired.packageID = std::string(64, 'a');
    unpaired.outputA = "A";
    unpaired.mode = "monitor";
    unpaired.fromFrame = 48000;
    unpaired.gainDB = -36;
    unpaired.pid = 42;
    EXPECT_EQ(nlohmann::json::parse(StageEvent::attaching(unpaired).line()),
              nlohmann::json::parse(R"({"attached":{"package":"/shows/現場","packageID":")" + std::string(64, 'a') +
                                    R"(","outputA":"A","mode":"monitor","fromFrame":48000,"failover":false,)"
                                    R"("gainDB":-36.0,"pid":42}})"));
    StageAttachment paired = unpaired;
    paired.outputB = "B";
    paired.role = "standby";
    paired.pairAddress = "10.0.0.2:45000";
    paired.startUTC = 1767600000;
    const nlohmann::json pairedJSON = nlohmann::json::parse(StageEvent::attaching(paired).line())["attached"];
    EXPECT_EQ(pairedJSON["startUTC"], 1767600000) << "whole seconds as an integer";
    EXPECT_TRUE(pairedJSON["startUTC"].is_number_integer());
    EXPECT_EQ(pairedJSON["role"], "standby");
    EXPECT_EQ(StageEvent::fromLine(StageEvent::attaching(paired).line()), StageEvent::attaching(paired));
    const StageEvent failed = StageEvent::ending({"failure", "Stems were damaged.", nlohmann::json{{"cutAt", nullptr}}});
    EXPECT_EQ(nlohmann::json::parse(failed.line()),
              nlohmann::json::parse(R"({"ended":{"reason":"failure","message":"Stems were damaged.",)"
                                    R"("summary":{"cutAt":null}}})"));
    EXPECT_EQ(StageEvent::fromLine(failed.line()), failed);
    EXPECT_EQ(StageEvent::ending({"stop", std::nullopt, std::nullopt}).line(), "{\"ended\":{\"reason\":\"stop\"}}\n");
}

TEST(StageEventTest, ReadingTakesAnySubsetAndRefusesWrongTypes) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<StageEvent> event;
    };
    const Case cases[] = {
        {"empty object", "{}", StageEvent{}},
        {"nulls are absent", R"({"report":null,"error":null,"openingAudio":null})", StageEvent{}},
        {"other keys ignored", R"({"openingAudio":false,"progress":3})", [] {
             StageEvent event;
             event.openingAudio = false;
             return event;
         }()},
        {"error and opening together", R"({"error":"x","openingAudio":true})", [] {
             StageEvent event = StageEvent::opening();
             event.error = "x";
             return event;
         }()},
        {"error not a text", R"({"error":3})", std::nullopt},
        {"opening not a boolean", R"({"openingAudio":"true"})", std::nullopt},
        {"report missing keys", R"({"report":{"position":3}})", std::nullopt},
        {"report not an object", R"({"report":[]})", std::nullopt},
        {"not an object", "[1]", std::nullopt},
        {"not JSON", "{\"report\":", std::nullopt},
        {"pretty summary line", "  \"cutAt\": null,", std::nullopt},
        {"notice", R"({"notice":"The operator window went away; the show plays on."})",
         StageEvent::noticing("The operator window went away; the show plays on.")},
        {"notice not a text", R"({"notice":["x"]})", std::nullopt},
        {"attached without its package ID", R"({"attached":{"package":"/s","outputA":"A","mode":"monitor",)"
                                            R"("fromFrame":0,"failover":false,"gainDB":-36,"pid":7}})",
         std::nullopt},
        {"attached with a text for a frame", R"({"attached":{"package":"/s","packageID":"ab","outputA":"A",)"
                                             R"("mode":"monitor","fromFrame":"0","failover":false,"gainDB":-36,)"
                                             R"("pid":7}})",
         std::nullopt},
        {"ended without a reason", R"({"ended":{"summary":{}}})", std::nullopt},
        {"ended with a summary that is no object", R"({"ended":{"reason":"end","summary":[]}})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StageEvent::fromLine(c.line), c.event);
    }
}

TEST(StagePipeTest, EventLinesGoOutInOrderOpeningAudioFirst) {
    Pipe input;
    Pipe output;
    {
        // The scope ends the StagePipe before the output is read, while the Pipe objects outlive
        // it and keep the descriptors open.
        StagePipe pipe(input.ends[0], output.ends[1]);
        pipe.publish(StageEvent::opening());
        pipe.publish(StageEvent::reporting(sampleReport(1)));
        // finishEvents is not final: events published after it still go out, in order, behind the
        // earlier ones.
        pipe.finishEvents();
        pipe.publish(StageEvent::failure("refused"));
        pipe.publish(StageEvent::reporting(sampleReport(2)));
        pipe.finishEvents();
    }
    const std::vector<std::string> received = lines(output.drain());
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(received[0]), nlohmann::json::parse(R"({"openingAudio":true})"));
    EXPECT_EQ(StageEvent::fromLine(received[1]), StageEvent::reporting(sampleReport(1)));
    EXPECT_EQ(nlohmann::json::parse(received[2]), nlohmann::json::parse(R"({"error":"refused"})"));
    EXPECT_EQ(StageEvent::fromLine(received[3]), StageEvent::reporting(sampleReport(2)));
}

TEST(StagePipeTest, CommandsAreExactLinesReadWithoutWaiting) {
    using Command = StagePipe::Command;
    const LanguageScope english("en");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;  // written before each apply; "" writes nothing
        std::vector<Command> results;     // of each apply
        int switches;                     // switchOutput calls in all
        int refused = 0;                  // lines that are no command: an error event each
    };
    const std::string over(200, 'x');
    const Case cases[] = {
        {"nothing available", {""}, {Command::none}, 0},
        {"stop", {"stop\n"}, {Command::stop}, 0},
        {"switch", {"switch\n"}, {Command::none}, 1},
        {"two switches in one read", {"switch\nswitch\n"}, {Command::none}, 2},
        {"stop before switch in one read: the switch is never obeyed", {"stop\nswitch\n", ""},
         {Command::stop, Command::none}, 0},
        {"switch before stop in one read", {"switch\nstop\n"}, {Command::stop}, 1},
        {"switch split across reads", {"swi", "tch\n"}, {Command::none, Command::none}, 1},
        {"stop split across reads", {"st", "op", "\n"}, {Command::none, Command::none, Command::stop}, 0},
        {"capitals", {"STOP\nSwitch\n"}, {Command::none}, 0, 2},
        {"trailing space", {"stop \n"}, {Command::none}, 0, 1},
        {"carriage return", {"stop\r\nswitch\r\n"}, {Command::none}, 0, 2},
        {"leading space", {" switch\n"}, {Command::none}, 0, 1},
        {"invalid UTF-8 line refused", {"\xff\xfe\nstop\n"}, {Command::stop}, 0, 1},
        {"invalid byte inside a line", {"st\xffop\n"}, {Command::none}, 0, 1},
        {"200 bytes without a line feed are discarded, up to their line feed", {over, "", "stop\n", "stop\n"},
         {Command::none, Command::none, Command::none, Command::stop}, 0},
        {"the tail of an over-long line is no command", {std::string(256, 'x') + "stop\n", "", "", ""},
         {Command::none, Command::none, Command::none, Command::none}, 0},
        {"the line after an over-long one is obeyed",
         {std::string(256, 'x') + "stop\nswitch\n", "", "", "stop\n"},
         {Command::none, Command::none, Command::none, Command::stop}, 1},
        {"an over-long line ended within the read that made it long",
         {std::string(100, 'x'), std::string(60, 'x') + "\nstop\n"}, {Command::none, Command::stop}, 0, 1},
        {"a short partial line is kept", {std::string(100, 'x'), "stop\n"}, {Command::none, Command::none}, 0, 1},
        {"at most 128 bytes per read", {std::string(128, 'x') + "stop\n", "", ""},
         {Command::none, Command::none, Command::none}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.chunks.size(), c.results.size());
        Pipe input;
        Pipe output;
        StagePipe pipe(input.ends[0], output.ends[1]);
        int switches = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            SCOPED_TRACE(i);
            if (!c.chunks[i].empty()) {
                input.write(c.chunks[i]);
            }
            EXPECT_EQ(pipe.applyCommands([&] { ++switches; }), c.results[i]);
        }
        EXPECT_EQ(switches, c.switches);
        pipe.finishEvents();
        // A line that is no command is never ignored in silence: its sender
        // gets an error event naming it; commands that work write none.
        const std::string events = output.drain();
        int refusals = 0;
        for (size_t at = events.find("{\"error\":\"Unknown command: "); at != std::string::npos;
             at = events.find("{\"error\":\"Unknown command: ", at + 1)) {
            ++refusals;
        }
        EXPECT_EQ(refusals, c.refused) << events;
        EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), c.refused) << events;
    }
}

TEST(StagePipeTest, TheInputIsMadeNonBlockingAndItsEndStopsThePlayer) {
    Pipe input;
    Pipe output;
    StagePipe pipe(input.ends[0], output.ends[1]);
    // The flag belongs to the open pipe end rather than to the StagePipe, so it can be read here
    // through the test's own descriptor. Without it the next call, on an empty pipe, would block.
    EXPECT_NE(::fcntl(input.ends[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(pipe.applyCommands([] {}), StagePipe::Command::none);
    input.write("switch\n");
    // Closed while "switch\n" is still buffered. The first apply must obey that command and return
    // none; the end of input is reported by the one after, so a last command is not lost.
    input.closeWrite();
    int switches = 0;
    EXPECT_EQ(pipe.applyCommands([&] { ++switches; }), StagePipe::Command::none);
    EXPECT_EQ(pipe.applyCommands([&] { ++switches; }), StagePipe::Command::inputClosed);
    EXPECT_EQ(switches, 1);
}

TEST(StagePipeTest, AWaitingLoopWakesForACommandOrTheParentLeavingNotForTheFullPause) {
    // A pause far longer than the test may take: only the command, or the
    // closed input, can end each wait in time.
    constexpr double longPause = 60;
    Pipe input;
    Pipe output;
    StagePipe pipe(input.ends[0], output.ends[1]);
    const auto waitsBriefly = [&] {
        // The wait runs on another thread so that the test can limit it to 20 seconds, well under
        // the 60-second pause. If it does not wake, the future's destructor still blocks until the
        // pause is over, so the thread cannot outlive the pipe it uses.
        auto waited = std::async(std::launch::async, [&] { pipe.waitForCommand(longPause); });
        return waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    std::thread writer([&] {
        // The delay lets the wait begin before the command arrives, so that a sleeping wait is
        // what gets woken.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        input.write("switch\n");
    });
    EXPECT_TRUE(waitsBriefly()) << "a command did not end the wait";
    // Joined before the input is used again, so the write is complete and the thread is done with
    // the pipe.
    writer.join();
    int switches = 0;
    // Waiting does not consume the command: it is still there for this apply to carry out, once.
    EXPECT_EQ(pipe.applyCommands([&] { ++switches; }), StagePipe::Command::none);
    EXPECT_EQ(switches, 1);
    // No byte arrives this time; the hang-up alone has to end the wait.
    input.closeWrite();
    EXPECT_TRUE(waitsBriefly()) << "the closed input did not end the wait";
    EXPECT_EQ(pipe.applyCommands([] {}), StagePipe::Command::inputClosed);
}

// A stand-in for the playback run, whose switch is refused.
struct RefusingRun {
    int64_t switchOutput() {
        // Counted before the throw, so a refused attempt is visible to the test.
        ++calls;
        throw ShowError("The other output is not playing right now. Staying on this one.");
    }
    int calls = 0;
};

TEST(StagePipeTest, ARefusedSwitchBecomesAnErrorEventAndPlayGoesOn) {
    Pipe input;
    Pipe output;
    StagePipe pipe(input.ends[0], output.ends[1]);
    RefusingRun run;
    input.write("switch\n");
    // The ShowError must not escape from apply: it is turned into an event, and the result stays
    // none, so the caller has no reason to stop.
    EXPECT_EQ(pipe.apply(run), StagePipe::Command::none);
    EXPECT_EQ(run.calls, 1);
    // The input must still work after a refusal, and the stop adds no event of its own.
    input.write("stop\n");
    EXPECT_EQ(pipe.apply(run), StagePipe::Command::stop);
    pipe.finishEvents();
    const std::vector<std::string> received = lines(output.drain());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(received[0]),
              (nlohmann::json{{"error", "The other output is not playing right now. Staying on this one."}}));
}

TEST(StagePipeTest, AReaderThatNeverReadsNeverBlocksTheWriter) {
    Pipe input;
    Pipe output;
    // The kernel rounds the size up to whole pages and returns the real capacity, or -1 on
    // failure.
    ASSERT_GT(::fcntl(output.ends[1], F_SETPIPE_SZ, 4096), 0);
    StagePipe pipe(input.ends[0], output.ends[1]);
    // Far more than the pipe holds; every call must return, and so must
    // finishEvents, with the reader asleep.
    for (int i = 0; i < 2000; ++i) {
        pipe.publish(StageEvent::reporting(sampleReport(i)));
        // True for i = 0, 500, 1000 and 1500, which gives the four notices expected at the end.
        if (i % 500 == 0) {
            pipe.publish(StageEvent::failure("notice " + std::to_string(i)));
        }
    }
    pipe.finishEvents();
    const std::vector<std::string> received = lines(output.drain());
    EXPECT_LT(received.size(), 2000u) << "reports are dropped, not queued";
    // Every line is counted at the length of a report with a four-digit position. Notices are
    // shorter than that, and the second 4096 is slack on top of the pipe's own size.
    EXPECT_LE(received.size() * StageEvent::reporting(sampleReport(1999)).line().size(), 4096u + 4096u);
    // Starts below the first position, 0, so that report 0 passes the strict comparison. The
    // comparison allows gaps from dropped reports but catches repeats.
    int64_t lastPosition = -1;
    std::vector<std::string> notices;
    for (const std::string& line : received) {
        const std::optional<StageEvent> event = StageEvent::fromLine(line);
        ASSERT_TRUE(event.has_value()) << "every line arrives whole: " << line;
        if (event->report) {
            EXPECT_GT(event->report->position, lastPosition) << "in order";
            lastPosition = event->report->position;
        }
        if (event->error) {
            // Notices are collected here and again after the reader returns, because how many fit
            // into the full pipe is not fixed.
            notices.push_back(*event->error);
        }
    }
    // A reader again: the notices it had no room for come first, then the
    // new event.
    std::string laterText;
    // Runs until end of file, so it finishes only once the write end is closed. laterText belongs
    // to this thread until the join.
    std::thread reader([&] {
        char block[1024];
        for (ssize_t n; (n = ::read(output.ends[0], block, sizeof block)) > 0;) {
            laterText.append(block, size_t(n));
        }
    });
    pipe.publish(StageEvent::opening());
    pipe.finishEvents();
    // Must come after finishEvents, which still writes to this end, and before the join, which
    // would otherwise wait forever.
    output.closeWrite();
    reader.join();
    const std::vector<std::string> later = lines(laterText);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.back(), "{\"openingAudio\":true}");
    for (size_t i = 0; i + 1 < later.size(); ++i) {
        const std::optional<StageEvent> event = StageEvent::fromLine(later[i]);
        // Anything but an error before the last line fails, so a report from the earlier burst
        // cannot turn up late.
        ASSERT_TRUE(event && event->error) << later[i];
        notices.push_back(*event->error);
    }
    // Both phases together must give each notice once and in order, whichever phase delivered it.
    EXPECT_EQ(notices, (std::vector<std::string>{"notice 0", "notice 500", "notice 1000", "notice 1500"}))
        << "only reports give way to a slow reader";
}

TEST(StagePipeTest, EventsOtherThanReportsWaitForTheReaderAndGoBeforeTheNextReport) {
    Pipe input;
    Pipe output;
    // Four pages: room for several lines once read.
    ASSERT_GT(::fcntl(output.ends[1], F_SETPIPE_SZ, 16384), 0);
    StagePipe pipe(input.ends[0], output.ends[1]);
    // Far more reports than the pipe holds, with the reader asleep.
    int64_t position = 0;
    // The counter outlives the loop and ends at 400, the position of the report published behind
    // the two waiting events; 401 is the one sent after the drain.
    for (; position < 400; ++position) {
        pipe.publish(StageEvent::reporting(sampleReport(position)));
        pipe.finishEvents();
    }
    pipe.publish(StageEvent::opening());
    pipe.publish(StageEvent::failure("the output was lost"));
    pipe.publish(StageEvent::reporting(sampleReport(position)));
    pipe.finishEvents();

    // Draining makes room, but the waiting events need another call to be written, so the report
    // published next has to push them out ahead of itself.
    std::vector<std::string> received = lines(output.drain());
    pipe.publish(StageEvent::reporting(sampleReport(position + 1)));
    pipe.finishEvents();
    for (const std::string& line : lines(output.drain())) {
        received.push_back(line);
    }
    std::vector<std::string> kinds;
    for (const std::string& line : received) {
        const std::optional<StageEvent> event = StageEvent::fromLine(line);
        ASSERT_TRUE(event.has_value()) << line;
        if (event->report) {
            // A run of reports counts as one entry, since the number that fits into the pipe is
            // not fixed. The other events are not merged, so a repeated one would fail the
            // comparison.
            if (kinds.empty() || kinds.back() != "report") {
                kinds.push_back("report");
            }
        } else if (event->openingAudio) {
            kinds.push_back("opening");
        } else if (event->error) {
            kinds.push_back(*event->error);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"report", "opening", "the output was lost", "report"}));
    EXPECT_EQ(StageEvent::fromLine(received.back())->report->position, position + 1)
        << "the report published once the reader caught up";
}

TEST(StagePipeTest, APartlyWrittenLineEndsBeforeWhatFollows) {
    std::signal(SIGPIPE, SIG_IGN);  // as the player does
    Pipe input;
    Pipe output;
    ASSERT_GT(::fcntl(output.ends[1], F_SETPIPE_SZ, 4096), 0);
    // More than twice the 4096-byte pipe, so while the reader sleeps only the start of the line
    // can be written.
    const StageEvent big = StageEvent::failure(std::string(10000, 'e'));
    std::string received;
    // A reader slower than the player's wait at the end of a run.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        char block[1024];
        for (ssize_t n; (n = ::read(output.ends[0], block, sizeof block)) > 0;) {
            received.append(block, size_t(n));
        }
    });
    {
        // By the end of this scope the line already begun must be complete, because the summary is
        // then written straight to the same descriptor.
        StagePipe pipe(input.ends[0], output.ends[1]);
        pipe.publish(big);
        pipe.finishEvents();
    }
    const std::string summary = "{\n  \"stoppedBy\": null\n}\n";
    // This write relies on the StagePipe leaving the output descriptor open when it is destroyed.
    ASSERT_EQ(::write(output.ends[1], summary.data(), summary.size()), ssize_t(summary.size()));
    output.closeWrite();
    reader.join();
    // Must hold before the subtraction below, which would wrap around if less than the summary had
    // arrived.
    ASSERT_TRUE(received.ends_with(summary));
    const std::string events = received.substr(0, received.size() - summary.size());
    // lines() strips the line feed, so it is cut from the expected text as well. A single element
    // also rules out a broken fragment or an empty line before the summary.
    EXPECT_EQ(lines(events), std::vector<std::string>{big.line().substr(0, big.line().size() - 1)})
        << "the summary starts on a line of its own";
}

TEST(StagePipeTest, LinesLongerThanThePipeArriveWholeOrNotAtAll) {
    // With the signal ignored, writing to a pipe without a reader fails with EPIPE instead of
    // ending the test process. The setting lasts for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);  // as the player does
    Pipe input;
    Pipe output;
    ASSERT_GT(::fcntl(output.ends[1], F_SETPIPE_SZ, 4096), 0);
    const StageEvent big = StageEvent::failure(std::string(10000, 'e'));
    std::string received;
    std::thread reader([&] {
        // Short enough that the reader starts while events are still being sent: the first long
        // line meets a full pipe, and later ones meet a pipe being emptied.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char block[1024];
        for (ssize_t n; (n = ::read(output.ends[0], block, sizeof block)) > 0;) {
            received.append(block, size_t(n));
        }
    });
    {
        StagePipe pipe(input.ends[0], output.ends[1]);
        // Ten events are sent, but the number that arrives is left open. What must hold is that
        // something arrives and that each line can be read as an event.
        for (int i = 0; i < 5; ++i) {
            pipe.publish(big);
            pipe.publish(StageEvent::opening());
        }
        pipe.finishEvents();
    }
    output.closeWrite();
    reader.join();
    const std::vector<std::string> got = lines(received);
    EXPECT_FALSE(got.empty());
    for (const std::string& line : got) {
        EXPECT_TRUE(StageEvent::fromLine(line).has_value()) << line.substr(0, 80);
    }

    // A reader that has gone: nothing fails, nothing stalls.
    Pipe gone;
    // Closed before the StagePipe is built, so its very first write already finds no reader.
    gone.closeRead();
    StagePipe orphan(input.ends[0], gone.ends[1]);
    orphan.publish(big);
    orphan.publish(StageEvent::reporting(sampleReport(3)));
    orphan.finishEvents();
    // Publishing and finishing must still return after earlier writes have failed, not just the
    // first time.
    orphan.publish(StageEvent::reporting(sampleReport(4)));
    orphan.finishEvents();
}

TEST(StageAttachmentTest, TheAttachedLineTellsTheShowAndTheSettingsTheRunPlaysWith) {
    const auto optionsWith = [](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"--run", "/shows/巡演", "--a", "A"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        RunOptions options = parseRunCommandLine(arguments);
        options.timeline.packageID = std::string(64, 'c');
        OutputDevice a;
        a.name = "UMC1820 Pro";
        options.devices.push_back(a);
        if (options.option("--b")) {
            OutputDevice b;
            b.name = "Scarlett 18i20";
            options.devices.push_back(b);
        }
        return options;
    };
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        nlohmann::json expected;  // beside package, packageID, outputA and pid
    };
    const Case cases[] = {
        {"one output, defaults", {},
         {{"mode", "monitor"}, {"fromFrame", 0}, {"failover", false}, {"gainDB", -36.0}}},
        {"two outputs, patch, failover",
         {"--b", "B", "--mode", "patch", "--from", "96000", "--gain", "-6.5", "--failover"},
         {{"outputB", "Scarlett 18i20"}, {"mode", "patch"}, {"fromFrame", 96000}, {"failover", true},
          {"gainDB", -6.5}}},
        {"primary", {"--primary", "10.0.0.2:45000", "--start-utc", "1767600000"},
         {{"mode", "monitor"}, {"fromFrame", 0}, {"failover", false}, {"gainDB", -36.0}, {"role", "primary"},
          {"pairAddress", "10.0.0.2:45000"}, {"startUTC", 1767600000}}},
        {"standby", {"--standby", "10.0.0.3:45000", "--start-utc", "1767600000.5"},
         {{"mode", "monitor"}, {"fromFrame", 0}, {"failover", false}, {"gainDB", -36.0}, {"role", "standby"},
          {"pairAddress", "10.0.0.3:45000"}, {"startUTC", 1767600000.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json expected = c.expected;
        expected["package"] = "/shows/巡演";
        expected["packageID"] = std::string(64, 'c');
        expected["outputA"] = "UMC1820 Pro";
        expected["pid"] = int64_t(::getpid());
        EXPECT_EQ(nlohmann::json::parse(StageEvent::attaching(stageAttachment(optionsWith(c.extra))).line()),
                  nlohmann::json({{"attached", expected}}));
    }
}

} // namespace
} // namespace lumetra
