// The operator window's handle on a child player, driven against /bin/sh
// scripts that stand in for the player.
#include "window/stage_process.h"
#include "window/stage_process_fixture.h"

#include "base/show_error.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// As long as fakePackageID but of another letter, so a mix-up of the two shows in a comparison.
const std::string pairKey(64, 'a');

// Leaves the player's arguments (one a line), language, the pair key handed
// on descriptor 3 and any pair key in its environment in $dir.
constexpr const char* recordingScript = R"(printf '%s\n' "$@" > "$dir/arguments"
printf '%s' "${QIRAL_SHOW_LANG-unset}" > "$dir/language"
{ key=$(cat <&3); } 2>/dev/null || key=unset
printf '%s' "$key" > "$dir/key"
printf '%s' "${QIRAL_SHOW_PAIR_KEY-unset}" > "$dir/environmentKey")";

// Text after the last line feed is dropped: "a\nb\n" gives "a" and "b", while "a\nb" gives only
// "a". Empty lines are kept, so an empty argument would still take its place in the list.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Position and total differ, so a decoder that swapped them would not give back an equal report.
PlaybackReport sampleReport() {
    PlaybackReport report;
    report.packageID = "abc123";
    report.position = 4800;
    report.totalFrames = 48000;
    return report;
}

// The event line of `event` as a shell command that prints it.
std::string printLine(const StageEvent& event) {
    // The line's own line feed is taken off because printf puts one back. The text is an argument
    // and not the format, so a '%' or backslash in it comes out unchanged; a single quote would
    // end the shell's quoting, so the event must not contain one.
    std::string line = event.line();
    line.pop_back();
    return "printf '%s\\n' '" + line + "'";
}

// Puts a signal's disposition to its default for the life of the object.
class DefaultSignal {
public:
    // sigaction stores the old disposition in `previous_` as it sets the new one, and the
    // destructor puts it back. The disposition belongs to the whole process, so other threads are
    // affected for as long as the object lives.
    explicit DefaultSignal(int signal) : signal_(signal) {
        struct sigaction fresh {};
        fresh.sa_handler = SIG_DFL;
        ::sigaction(signal_, &fresh, &previous_);
    }
    ~DefaultSignal() { ::sigaction(signal_, &previous_, nullptr); }
    DefaultSignal(const DefaultSignal&) = delete;
    DefaultSignal& operator=(const DefaultSignal&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

struct ArgumentCase {
    const char* name;
    std::vector<std::string> names;
    RouteMode mode;
    int64_t from;
    std::optional<PairSetup> pair;
    std::vector<std::string> added;  // what follows "--allow-default", before the package ID
    std::string key;                 // the pair key as the child reads it on descriptor 3
};

TEST(StageProcessLaunchTest, ArgumentsFollowTheOutputsAndThePairSetting) {
    // A key left in the window's own environment must never reach a child
    // that has not been given one.
    const VariableScope strayKey("QIRAL_SHOW_PAIR_KEY", "stray");
    const ArgumentCase cases[] = {
        {"one output", {"Speakers"}, RouteMode::monitor, 0, std::nullopt, {}, "unset"},
        {"two outputs",
         {"Speakers", "Phones · 2ch"},
         RouteMode::patch,
         123456789012,
         std::nullopt,
         {"--b", "Phones · 2ch"},
         "unset"},
        {"three outputs add no B", {"A", "B", "C"}, RouteMode::monitor, 0, std::nullopt, {}, "unset"},
        {"primary",
         {"Speakers"},
         RouteMode::monitor,
         48000,
         PairSetup{PairRole::primary, "192.0.2.10:47000", pairKey, 1700000000.4},
         {"--primary", "192.0.2.10:47000", "--start-utc", "1700000000", "--pair-key-fd", "3"},
         pairKey},
        {"standby",
         {"Speakers"},
         RouteMode::patch,
         -480,
         PairSetup{PairRole::standby, "192.0.2.11:47001", pairKey, 1700000123},
         {"--standby", "192.0.2.11:47001", "--start-utc", "1700000123", "--pair-key-fd", "3"},
         pairKey},
        {"solo adds nothing",
         {"Speakers"},
         RouteMode::monitor,
         0,
         PairSetup{PairRole::solo, "192.0.2.10:47000", pairKey, 1700000000},
         {},
         "unset"},
    };
    for (const ArgumentCase& test : cases) {
        SCOPED_TRACE(test.name);
        const FakePlayer player(recordingScript);
        const auto process = player.start(test.names, test.mode, test.from, test.pair);
        EXPECT_EQ(eventsUntilEnded(*process), std::vector<StageEvent>{});

        std::vector<std::string> expected{"--run",  (player.file("My Show")).string(),
                                          "--a",    test.names[0],
                                          "--mode", routeModeID(test.mode),
                                          "--from", std::to_string(test.from),
                                          "--live-control", "--allow-default",
                                          "--gain", "-36"};
        expected.insert(expected.end(), test.added.begin(), test.added.end());
        expected.insert(expected.end(), {"--package-id", fakePackageID});
        EXPECT_EQ(linesOf(fileText(player.file("arguments"))), expected);
        EXPECT_EQ(fileText(player.file("key")), test.key);
        EXPECT_EQ(fileText(player.file("environmentKey")), "unset") << "the key is never in the environment";
    }
}

TEST(StageProcessLaunchTest, ChildSpeaksTheWindowsLanguage) {
    // Only exactly "en" gives an English child; "en-US" and the empty language both give "zh".
    const struct {
        const char* window;
        const char* child;
    } cases[] = {{"en", "en"}, {"zh", "zh"}, {"en-US", "zh"}, {"", "zh"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.window);
        // Has to be in force before start(), since the child receives its language in the
        // environment it is launched with.
        const LanguageScope language(test.window);
        const FakePlayer player(recordingScript);
        const auto process = player.start();
        (void)eventsUntilEnded(*process);
        EXPECT_EQ(fileText(player.file("language")), test.child);
    }
}

TEST(StageProcessLaunchTest, NoOutputIsRefusedInTheWindowsLanguage) {
    const FakePlayer player(recordingScript);
    const struct {
        const char* language;
        const char* message;
    } cases[] = {{"en", "Could not find the player or the output."}, {"zh", "找不到播放執行檔或輸出。"}};
    for (const auto& test : cases) {
        const LanguageScope language(test.language);
        // The empty braces are an empty list of outputs, not the default "Out A". The error is
        // thrown by the launch itself, so there is no process to poll.
        EXPECT_EQ(errorText([&] { (void)player.start({}); }), test.message);
    }
    // The script would have created this file had it been run in either language.
    EXPECT_FALSE(std::filesystem::exists(player.file("arguments")));
}

TEST(StageProcessLaunchTest, LaunchFailureNamesThePlayerAndTheReason) {
    const LanguageScope english("en");
    const TemporaryFolder folder;
    const std::filesystem::path notExecutable = folder.path() / "plain.txt";
    {
        // A file made by a stream has no execute permission, which is what turns the launch into
        // EACCES. The temporary stream closes at the end of the statement.
        std::ofstream(notExecutable) << "#!/bin/sh\n";
    }
    const struct {
        std::filesystem::path executable;
        int reason;
    } cases[] = {{folder.path() / "missing", ENOENT}, {notExecutable, EACCES}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.executable);
        PlaybackTimeline timeline;
        timeline.root = folder.path();
        // The constructor itself has to throw, so a failed start is known to the caller at once
        // and not through a later event. For the missing file the message ends in the text of
        // ENOENT, "No such file or directory", and a full stop.
        try {
            StageProcess process(timeline, {"Speakers"}, RouteMode::monitor, 0, std::nullopt, test.executable);
            ADD_FAILURE() << "the launch succeeded";
        } catch (const ShowError& error) {
            EXPECT_EQ(error.message(), "Could not start the player \"" + test.executable.string() +
                                           "\": " + std::strerror(test.reason) + ".");
        }
    }
}

TEST(StageProcessLaunchTest, OwnExecutableIsThisProgram) {
    // Compares the files themselves and not the spelling of the paths, as /proc/self/exe is a
    // link.
    EXPECT_TRUE(std::filesystem::equivalent(StageProcess::ownExecutable(), "/proc/self/exe"));
}

TEST(StageProcessLaunchTest, PipesDoNotLeakIntoOtherChildren) {
    // If the second child inherited the first one's command pipe, the first
    // would never see the end of its input.
    const FakePlayer first(R"(cat > "$dir/input"; echo eof >> "$dir/input")");
    const FakePlayer second("exec cat > /dev/null");
    const auto firstProcess = first.start();
    // Started while the first player's command pipe is open; only then could it inherit the
    // writing end. It also has to be still running when the first is stopped, which its cat sees
    // to by waiting for input.
    const auto secondProcess = second.start();
    firstProcess->stop();
    (void)eventsUntilEnded(*firstProcess);
    // "eof" is written after cat returns, and cat returns only when the last writing end of its
    // input is closed.
    EXPECT_EQ(fileText(first.file("input")), "stop\neof\n");
    secondProcess->stop();
    (void)eventsUntilEnded(*secondProcess);
}

TEST(StageProcessLaunchTest, DescriptorsWithoutCloseOnExecStayOutOfThePlayer) {
    // As a descriptor the window inherited, or one a library opened, would be.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    // F_DUPFD gives the lowest free descriptor from 200 up, with close-on-exec clear. A number
    // that high is not one the shell would open for itself, so finding it in the listing can only
    // mean a leak.
    const int inherited = ::fcntl(ends[1], F_DUPFD, 200);
    ASSERT_GE(inherited, 200);
    ::close(ends[1]);
    ASSERT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);

    // $$ is the shell's own process ID, so the listing shows the descriptors of the player and not
    // those of ls.
    const FakePlayer player(R"(ls /proc/$$/fd > "$dir/descriptors")");
    const auto process = player.start();
    (void)eventsUntilEnded(*process);
    const std::vector<std::string> descriptors = linesOf(fileText(player.file("descriptors")));
    // Standard error is open in the player, so its absence would mean an empty or failed listing,
    // with which the next check would pass for nothing.
    EXPECT_NE(std::find(descriptors.begin(), descriptors.end(), "2"), descriptors.end()) << "the listing worked";
    EXPECT_EQ(std::find(descriptors.begin(), descriptors.end(), std::to_string(inherited)), descriptors.end());
    ::close(inherited);
    ::close(ends[0]);
}

TEST(StageProcessEventsTest, EventLinesAreDecodedOnceComplete) {
    const StageEvent report = StageEvent::reporting(sampleReport());
    // The first event is cut in the middle for 0.3 s, about fifteen polls of 20 ms, so its first
    // half is read alone and has to be kept. The plain text line is no event and no error either,
    // and the last object never gets its line feed, so it is not decoded even when the player
    // ends.
    const FakePlayer player("printf '{\"openingAu'; sleep 0.3; printf 'dio\":true}\\n'\n"
                            "printf 'Show summary: not an event\\n'\n" +
                            printLine(report) +
                            "\n"
                            "printf '{\"error\":\"never finished\"}'");
    const auto process = player.start();
    EXPECT_EQ(eventsUntilEnded(*process), (std::vector<StageEvent>{StageEvent::opening(), report}));
}

TEST(StageProcessEventsTest, EndedChildGivesItsFailureOnce) {
    // A line that starts with "Failed: " or "失敗：" is the error whatever the exit status and
    // whatever follows it. Without one, a status other than 0 or a death by signal reports the
    // last line that is not blank, and status 0 reports nothing. The blanks around the text are
    // trimmed: "  notice two\t" becomes "notice two". With no text to quote there is no error
    // event, even for status 1.
    const struct {
        const char* name;
        const char* script;
        std::vector<std::string> errors;
    } cases[] = {
        {"failure line, status 1",
         R"(echo 'opening output' >&2; echo 'Failed: The output "X" is gone.' >&2; exit 1)",
         {"Failed: The output \"X\" is gone."}},
        {"Chinese failure line", "echo '失敗：找不到輸出「X」。' >&2; exit 1", {"失敗：找不到輸出「X」。"}},
        {"failure line before later notices",
         "echo 'Failed: first' >&2; echo 'closing outputs' >&2; exit 1",
         {"Failed: first"}},
        {"failure line with status 0", "echo ' Failed: late' >&2; exit 0", {"Failed: late"}},
        {"killed after notices", "echo 'notice one' >&2; printf '  notice two\\t\\n\\n' >&2; kill -KILL $$",
         {"notice two"}},
        {"status 3 after notices", "echo 'notice one' >&2; echo 'notice two' >&2; exit 3", {"notice two"}},
        {"prefix without its space", "echo 'Failed:tight' >&2; echo 'last words' >&2; exit 1", {"last words"}},
        {"status 0 without a failure line", "echo 'all done' >&2; exit 0", {}},
        {"status 1 without any text", "printf ' \\n\\t\\n' >&2; exit 1", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const FakePlayer player(test.script);
        const auto process = player.start();
        // The polls that eventsUntilEnded adds after the end would bring a second copy of the
        // failure into this list.
        EXPECT_EQ(errorsOf(eventsUntilEnded(*process)), test.errors);
    }
}

TEST(StageProcessEventsTest, LastStatusIsTheLastNonBlankNotice) {
    // Unlike the error text, the status keeps its blanks: "  second  " stays as written. Bytes are
    // joined across reads before they are decoded, so \344\275 and, 0.3 s later, \240 become one
    // "你"; the same two bytes at the end of the output become a single U+FFFD.
    const struct {
        const char* name;
        const char* script;
        std::optional<std::string> status;
    } cases[] = {
        {"blank lines after a notice", R"(printf 'first\n  second  \n   \n\t\n' >&2)", "  second  "},
        {"no line feed at the end", R"(printf 'one\ntwo' >&2)", "two"},
        {"character split between reads", R"(printf 'playing \344\275' >&2; sleep 0.3; printf '\240\345\245\275\n' >&2)",
         "playing 你好"},
        {"invalid byte", R"(printf 'bad \377 byte\n' >&2)", "bad \uFFFD byte"},
        {"character cut off by the end", R"(printf 'cut \344\275' >&2)", "cut \uFFFD"},
        {"only blank text", R"(printf '  \n\t\n' >&2)", std::nullopt},
        {"an over-long notice is cut and marked", R"(head -c 20000 /dev/zero | tr '\000' y >&2)",
         std::string(StageProcess::statusLineLimit, 'y') + "…"},
        {"counted in characters", R"(i=0; while [ $i -lt 600 ]; do printf '聲' >&2; i=$((i+1)); done)", [] {
             // The cut falls between characters: "聲" takes three bytes, so a limit counted in
             // bytes would keep a third as many. The row needs statusLineLimit to be below the 600
             // characters the script prints.
             std::string status;
             for (size_t i = 0; i < StageProcess::statusLineLimit; ++i) {
                 status += "聲";
             }
             return status + "…";
         }()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const FakePlayer player(test.script);
        const auto process = player.start();
        (void)eventsUntilEnded(*process);
        // Read after the end, when text without a closing line feed counts as a line too.
        EXPECT_EQ(process->lastStatus(), test.status);
    }
}

TEST(StageProcessEventsTest, AnEventLineWithoutEndIsDroppedAndReported) {
    // Far more than any event, with no line feed for a long time: it is
    // never held whole, and the lines after it are read again.
    const std::string script = "echo '{\"openingAudio\":true}'; head -c 2000000 /dev/zero | tr '\\000' x; "
                               "sleep 0.2; printf 'xx\\n'; " +
                               printLine(StageEvent::reporting(sampleReport()));
    const struct {
        const char* language;
        const char* message;
    } cases[] = {
        {"en", "The player sent an over-long line without a line feed; it was skipped."},
        {"zh", "播放器送出過長且未換行的輸出，已略過。"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.language);
        // Covers the launch and the polling, as the notice is worded in the language of this
        // process and not by the script.
        const LanguageScope language(test.language);
        const FakePlayer player(script);
        const auto process = player.start();
        // The failure stands where the skipped line was, after the opening and before the report.
        // The line arrives in many pieces, with its last "xx" after a pause, yet is reported once.
        EXPECT_EQ(eventsUntilEnded(*process),
                  (std::vector<StageEvent>{StageEvent::opening(), StageEvent::failure(test.message),
                                           StageEvent::reporting(sampleReport())}));
    }
}

TEST(StageProcessEventsTest, ErrorTextKeepsOnlyItsLastCharacters) {
    // A failure line more than errorTextLimit characters back is forgotten;
    // the limit counts characters, not bytes. Without a pause the player
    // ends with more text in the pipe than one read takes, all of which is
    // still collected.
    std::string asciiLines;
    std::string chineseLines;
    // 500 lines of 80 characters make 40000 characters, and as many bytes.
    for (int line = 0; line < 500; ++line) {
        asciiLines += std::string(79, 'x') + "\n";
    }
    // 50 lines of 100 characters and a line feed make 5050 characters; at three bytes for each "聲"
    // that is 50 × 301 = 15050 bytes.
    for (int line = 0; line < 50; ++line) {
        for (int character = 0; character < 100; ++character) {
            chineseLines += "聲";
        }
        chineseLines += "\n";
    }
    // The filler has to exceed the limit by more than one read, so that "Failed: early" is pushed
    // out and a single read at the end could not have collected everything.
    ASSERT_GT(asciiLines.size(), StageProcess::errorTextLimit + StageProcess::readLimit);
    // size() counts bytes. The filler is over the limit in bytes, so "Failed: early" survives only
    // if characters are counted.
    ASSERT_GT(chineseLines.size(), StageProcess::errorTextLimit);
    const struct {
        const char* name;
        std::string filler;
        const char* pause;
        std::string error;
    } cases[] = {
        {"40000 characters", asciiLines, "", "last notice"},
        {"5050 characters in 15050 bytes", chineseLines, "sleep 0.3;", "Failed: early"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const FakePlayer player("echo 'Failed: early' >&2; printf '%s' '" + test.filler +
                                "' >&2; " + test.pause + " echo 'last notice' >&2; exit 3");
        const auto process = player.start();
        EXPECT_EQ(errorsOf(eventsUntilEnded(*process)), std::vector<std::string>{test.error});
        // The last status does not depend on which line became the error: it is the last notice in
        // both rows.
        EXPECT_EQ(process->lastStatus(), "last notice");
    }
}

TEST(StageProcessControlTest, CommandsReachThePlayerUntilItIsStopped) {
    const FakePlayer player(R"(cat > "$dir/input")");
    const auto process = player.start();
    process->send("switch\n");
    process->send("takeover\n");
    // Sends "stop" as a last line and closes the input, which ends the cat and with it the script,
    // with status 0.
    process->stop();
    EXPECT_EQ(eventsUntilEnded(*process), std::vector<StageEvent>{});
    EXPECT_EQ(fileText(player.file("input")), "switch\ntakeover\nstop\n");

    const struct {
        const char* language;
        std::string message;
    } cases[] = {{"en", "Could not send the command to the player: "}, {"zh", "無法傳送指令給播放器："}};
    for (const auto& test : cases) {
        const LanguageScope language(test.language);
        // rfind from position 0 tests for a prefix; the reason that follows the prefix is left
        // open here.
        EXPECT_EQ(errorText([&] { process->send("switch\n"); }).rfind(test.message, 0), 0u);
    }
}

TEST(StageProcessControlTest, CommandToAnEndedPlayerFailsWithoutSignal) {
    // With SIGPIPE at its default, a raised one would end this test program.
    const DefaultSignal brokenPipe(SIGPIPE);
    const LanguageScope english("en");
    const FakePlayer player("exit 0");
    // Waiting for the end makes sure that nobody reads the pipe any more. Sent earlier, the
    // command could still fit into the pipe's buffer and seem to succeed.
    const auto process = player.start();
    (void)eventsUntilEnded(*process);
    EXPECT_EQ(errorText([&] { process->send("switch\n"); }),
              std::string("Could not send the command to the player: ") + std::strerror(EPIPE) + ".");
}

TEST(StageProcessControlTest, StopTerminatesAPlayerThatIgnoresItsInput) {
    // The script never reads its input, so neither "stop" nor the closed pipe ends it. Its sleep
    // runs in the background because a shell puts off a trap while a foreground command runs,
    // whereas `wait` is interrupted at once. The trap ends the sleep too and exits with status 0.
    const FakePlayer player(R"(trap 'kill $!; echo terminated > "$dir/signal"; exit 0' TERM
echo $$ > "$dir/pid"
sleep 30 & wait)");
    const auto process = player.start();
    process->stop();
    // The 30 s sleep outlasts the 10 s limit of this wait, so a player that was never signalled
    // fails here.
    EXPECT_EQ(eventsUntilEnded(*process), std::vector<StageEvent>{});
    EXPECT_EQ(fileText(player.file("signal")), "terminated\n");
    EXPECT_FALSE(isChildProcess(std::stoi(fileText(player.file("pid")))));
}

TEST(StageProcessControlTest, APlayerThatOutlivesSIGTERMIsKilledAndReported) {
    // A player stuck in a disk read does not act on SIGTERM; one that
    // ignores it stands in for it.
    const std::string script = R"(trap '' TERM
echo $$ > "$dir/pid"
exec sleep 60)";
    const struct {
        const char* language;
        const char* notice;
    } cases[] = {
        {"en", "The player did not end within 3 s of being told to stop and was forced to quit."},
        {"zh", "播放器在要求停止後3秒內沒有結束，已強制結束。"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.language);
        const LanguageScope language(test.language);
        const FakePlayer player(script);
        const auto process = player.start();
        // The script sets its trap before it writes the file, so a complete line means that
        // SIGTERM is already ignored; a stop before that could end the player the ordinary way.
        // The line feed also shows that the whole number is there for stoi.
        ASSERT_TRUE(eventually([&] { return fileText(player.file("pid")).ends_with("\n"); }));
        process->stop();
        // An ignored signal stays ignored across exec, so the sleep that replaces the shell
        // ignores SIGTERM as well. It would run for 60 s, far past the 15 s allowed here.
        EXPECT_EQ(errorsOf(eventsUntilEnded(*process, std::chrono::seconds(15))),
                  std::vector<std::string>{test.notice});
        EXPECT_TRUE(process->killed());
        // exec keeps the process ID, so the number the shell wrote is that of the sleep. A killed
        // child that was not reaped would still count as a child.
        EXPECT_FALSE(isChildProcess(std::stoi(fileText(player.file("pid")))));
    }

    // One that ends on SIGTERM is not reported as killed.
    const FakePlayer obedient(R"(echo $$ > "$dir/pid"; exec sleep 60)");
    // There is no trap here, so SIGTERM ends the sleep by its default action. Although it dies by
    // a signal, a stopped player with no text on standard error gives no error event.
    const auto process = obedient.start();
    ASSERT_TRUE(eventually([&] { return fileText(obedient.file("pid")).ends_with("\n"); }));
    process->stop();
    EXPECT_EQ(errorsOf(eventsUntilEnded(*process)), std::vector<std::string>{});
    EXPECT_FALSE(process->killed());
}

TEST(StageProcessControlTest, DroppingTheHandleClosesTheInputButLeavesThePlayerRunning) {
    const FakePlayer player(R"(echo $$ > "$dir/pid"; cat > "$dir/input"; echo eof >> "$dir/input")");
    // The handle is a temporary and is gone at the end of this statement, with no call to stop().
    player.start()->send("switch\n");
    // No "stop" line stands between the command and the end of the input, which tells a dropped
    // handle from a stopped player.
    EXPECT_TRUE(eventually([&] { return fileText(player.file("input")) == "switch\neof\n"; }));
    // Once it has ended it is reaped, not left a zombie.
    const pid_t pid = std::stoi(fileText(player.file("pid")));
    // No handle is left to call readEvents, so the child has to be reaped without it.
    EXPECT_TRUE(eventually([&] { return !isChildProcess(pid); }));
}

TEST(StageProcessControlTest, AudioStartWithoutReportTimesOutAndStopsThePlayer) {
    // Two silent players share one wait, each polled in its own language; a
    // third reports in time and announced its start first, so a deadline
    // its report failed to clear would have passed before theirs.
    const std::string silentScript = R"(trap 'kill $!; echo terminated > "$dir/signal"; exit 0' TERM
sleep 0.5
echo '{"openingAudio":true}'
cat > "$dir/input"
sleep 60 & wait)";
    const StageEvent report = StageEvent::reporting(sampleReport());
    // Goes on running after its report until its input is closed, so that a deadline still pending
    // would have a live player to stop.
    const FakePlayer reporting("echo '{\"openingAudio\":true}'; " + printLine(report) + "; exec cat > /dev/null");
    // Each row owns its player, and so a folder of its own, which keeps the two "input" and
    // "signal" files apart. The array has to outlive the processes started from it.
    const struct {
        const char* language;
        std::string error;
        FakePlayer player;
    } silent[] = {
        {"en", "The audio server took too long to start. Choose the output again.", FakePlayer(silentScript)},
        {"zh", "音訊伺服器啟動逾時，請重新選擇輸出。", FakePlayer(silentScript)},
    };

    const auto reportingProcess = reporting.start();
    std::vector<std::unique_ptr<StageProcess>> processes;
    for (const auto& test : silent) {
        processes.push_back(test.player.start());
    }
    std::vector<StageEvent> reportingEvents;
    std::vector<std::vector<StageEvent>> silentEvents(processes.size());
    // A condition with side effects: each call polls the three players once and collects their
    // events, so the deadlines of all of them are watched during the one wait.
    const auto allEnded = [&] {
        for (size_t index = 0; index < processes.size(); ++index) {
            // Set around each poll because the timeout message is worded when the events are read,
            // not when the player is launched.
            const LanguageScope language(silent[index].language);
            for (StageEvent& event : processes[index]->readEvents()) {
                silentEvents[index].push_back(std::move(event));
            }
        }
        for (StageEvent& event : reportingProcess->readEvents()) {
            reportingEvents.push_back(std::move(event));
        }
        // Asked after this round's reads. The two indexes are written out, so another silent row
        // would have to be added here.
        return !processes[0]->running() && !processes[1]->running();
    };
    // The wait has to cover the 0.5 s before the announcement, the audio deadline and the stop
    // after it, hence 60 s in place of the default 10.
    ASSERT_TRUE(eventually(allEnded, std::chrono::seconds(60)));

    for (size_t index = 0; index < processes.size(); ++index) {
        SCOPED_TRACE(silent[index].language);
        // The timeout is the only failure: the player's end afterwards, with status 0 and no text,
        // adds no second event.
        EXPECT_EQ(silentEvents[index], (std::vector<StageEvent>{StageEvent::opening(),
                                                                StageEvent::failure(silent[index].error)}));
        // A timeout stops the player as stop() does. The "stop" line and the end of the input let
        // the script's cat finish; the script then goes on to a sleep, so it takes SIGTERM to end
        // it.
        EXPECT_EQ(fileText(silent[index].player.file("input")), "stop\n");
        EXPECT_EQ(fileText(silent[index].player.file("signal")), "terminated\n");
    }
    // Announced before the others and still running after their deadlines, so its report did clear
    // its own.
    EXPECT_TRUE(reportingProcess->running());
    reportingProcess->stop();
    // Added to the events from the shared wait, so a failure at any point of the run, late ones
    // included, would show in the comparison below.
    for (StageEvent& event : eventsUntilEnded(*reportingProcess)) {
        reportingEvents.push_back(std::move(event));
    }
    EXPECT_EQ(reportingEvents, (std::vector<StageEvent>{StageEvent::opening(), report}));
}

} // namespace
} // namespace lumetra
