/**
 * The vap program, run as a person runs it. A script stands in for the agent
 * where only its exit statuses matter.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "paths.h"
#include "tests/support/support.h"
#include "virtual/folder/files.h"
#include "virtual/folder/store.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string text_of(const std::filesystem::path &path) {
    return vap::read_file(path).value_or("");
}

class VapTool : public testing::Test {
  protected:
    VapTool() { run({"new", device(), "--serial", "S1"}); }

    std::string device() const { return (folder_.path() / "ap").string(); }
    const std::filesystem::path &folder() const { return folder_.path(); }

    /** Starts vap, or another program, with its output in files. */
    pid_t start(const std::vector<std::string> &arguments,
                const char *program = NORVEX_RUN_DIR "/vap") {
        for (const char *name : {"out", "err"}) {
            std::ofstream(folder() / name).flush();  // what stood there is not waited for
        }
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char *> words{const_cast<char *>(program)};
            for (const std::string &argument : arguments) {
                words.push_back(const_cast<char *>(argument.c_str()));
            }
            words.push_back(nullptr);
            for (const auto &[fd, name] : {std::pair{1, "out"}, std::pair{2, "err"}}) {
                dup2(
                    open((folder() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                    fd);
            }
            close_range(STDERR_FILENO + 1, ~0U, 0);  // what the test itself was given
            const rlimit limit{descriptors_, descriptors_};
            setrlimit(RLIMIT_NOFILE, &limit);
            execv(program, words.data());
            _exit(127);
        }
        return child;
    }

    Result finish(pid_t child) {
        int status = 0;
        waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(folder() / "out"),
                text_of(folder() / "err")};
    }

    Result run(const std::vector<std::string> &arguments) { return finish(start(arguments)); }

    /** A program in the agent's place. */
    std::string script(const std::string &body) {
        const std::filesystem::path path = folder() / "agent";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path.string();
    }

    /** Waits until a file of the temporary folder holds a text. */
    bool appears(const std::string &name, const std::string &text) {
        for (int i = 0; i < 1000; ++i) {
            if (text_of(folder() / name).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    /** Waits until a process has ended; one that nobody waits for may stay as a name. */
    bool ends(pid_t process) {
        const std::string stat = "/proc/" + std::to_string(process) + "/stat";
        for (int i = 0; i < 1000; ++i) {
            const std::string text = text_of(stat);
            if (text.empty() || text.find(") Z ") != text.npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    rlim_t descriptors_ = 1024; /**< that a started program may have */

  private:
    test::TempFolder folder_;
};

TEST_F(VapTool, ReadsAndWritesAConfiguration) {
    EXPECT_EQ(run({"set", device(), "nx.url", "a b\\c"}).status, 0);
    EXPECT_EQ(run({"get", device(), "nx.url"}).out, "a b\\c\n");
    EXPECT_THAT(run({"get", device()}).out, StartsWith("ap.apname=ZX-A5V1.0\n"));
    EXPECT_EQ(run({"get", device(), "ZQ_ATE_SN", "--factory"}).out, "S1\n");
}

TEST_F(VapTool, SaysWhatIsWrongInASentence) {
    const std::string broken = (folder() / "broken").string();
    run({"new", broken});
    std::ofstream(broken + "/config") << "fine=1\nnot fine\n";
    const std::string odd = (folder() / "odd").string();
    run({"new", odd});
    std::ofstream(odd + "/hardware.json") << "{";
    const std::string settled = (folder() / "settled").string();
    run({"new", settled});
    std::ofstream(settled + "/root/etc/nxapi.conf") << "broker=mqtt://a\nnonsense=1\n";
    const std::string text = (folder() / "text").string();
    std::ofstream(text) << "no certificate\n";
    const std::string locked = (folder() / "locked").string();
    std::ofstream(locked) << "-----BEGIN CERTIFICATE-----\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
    constexpr int usage = 64;
    const struct {
        std::vector<std::string> arguments;
        const char *sentence;
        int status = 1;
    } rows[] = {
        {{}, "vap: A subcommand is required (see vap --help)\n", usage},
        {{"fly"}, "vap: there is no command \"vap fly\" (see vap --help)\n", usage},
        {{"station", "fly"}, "no command \"vap station fly\" (see vap station --help)", usage},
        {{"run", "--fly"}, "vap run has no option --fly (see vap run --help)", usage},
        {{"send", "a", "b", "c"}, "\"c\" is one word too many", usage},
        {{"completion"}, "SHELL is required (see vap completion --help)", usage},
        {{"new", device()}, "is there already"},
        {{"new", (folder() / "x").string(), "--serial", "a/b"}, "serial number"},
        {{"new", (folder() / "x").string(), "--serial", ""}, "--serial", usage},
        {{"get", device(), "no.such.key"}, "no.such.key is not set"},
        {{"get", (folder() / "none").string(), "a"}, "cannot read"},
        {{"get", broken, "fine"}, "config, line 2"},
        {{"set", broken, "a", "b"}, "config, line 2"},
        {{"set", device(), "a=b", "c"}, "no key"},
        {{"set", device(), "a", std::string(1024, 'x')}, "at most 1023"},
        {{"journal", device() + "x"}, "x/journal.jsonl: No such file or directory"},
        {{"send", device(), "DownloadCfg"}, ": No such file or directory"},
        {{"send", device(), ""}, "1 to 1024"},
        {{"image", "make", "/dev/full", "--size", "100"}, "cannot write /dev/full: No space left"},
        {{"station", "add", device(), "--up-rate", "nan"}, "\"nan\" is no number", usage},
        {{"run", (folder() / "none").string()}, "no device folder"},
        {{"run", device(), "--speed", "0"}, "\"0\" is no number between", usage},
        {{"run", device(), "--agent", "/no/agent"}, "no agent at /no/agent"},
        {{"run", device(), "--broker", "mqtt://a\nb"}, "--broker: ", usage},
        {{"run", device(), "--broker", "a:1883"}, "starts with mqtt://", usage},
        {{"run", device(), "--broker", "mqtt://me:pw@a"}, "username= and password= in", usage},
        {{"run", device(), "--broker", "mqtts://a"}, "root/etc/nxapi.conf stays as it is: "},
        {{"run", device(), "--cert", text}, "--cert requires --key", usage},
        {{"run", device(), "--ca", "/no/ca"}, "cannot read /no/ca: No such file or directory"},
        {{"run", device(), "--ca", text}, "no PEM file with a certificate"},
        {{"run", device(), "--cert", locked, "--key", locked}, "a key without a pass phrase"},
        {{"run", settled}, "settled/root/etc/nxapi.conf, line 2"},
        {{"run", broken}, "config, line 2"},
        {{"run", odd}, "hardware.json"},
    };
    for (const auto &row : rows) {
        const Result result = run(row.arguments);
        EXPECT_EQ(result.status, row.status) << row.sentence;
        EXPECT_THAT(result.err, StartsWith("vap: "));
        EXPECT_THAT(result.err, HasSubstr(row.sentence));
        EXPECT_THAT(result.out, IsEmpty());
    }
    EXPECT_EQ(text_of(broken + "/config"), "fine=1\nnot fine\n") << "nothing is lost";
    EXPECT_FALSE(std::filesystem::exists(device() + "/root/etc/nxapi.conf"));
}

/** The script in a shell, called as the shell calls it. */
TEST_F(VapTool, CompletesACommandLineInBash) {
    std::filesystem::create_directories(folder() / "some" / "inner");
    std::ofstream(folder() / "some" / "file");
    run({"station", "add", device(), "02:57:00:00:00:0a"});
    const std::string some = (folder() / "some" / "").string();
    const struct {
        std::string line, word, replies;  // `word` is what bash takes for the last one
    } rows[] = {
        {"vap s", "s", "set send station"},
        {"vap station re", "re", "remove"},
        {"vap completion ", "", "bash zsh"},
        {"vap run x --ag", "--ag", "--agent"},
        {"vap run x --agent " + some, some, some + "file " + some + "inner"},
        {"vap run " + some, some, some + "inner"},
        {"vap station add --ssid 1 x --band ", "", "24 5"},
        {"vap station add x --band=2", "2", "24"},
        {"vap get " + device() + " wl5g.ssid1.wpapsk_t", "wl5g.ssid1.wpapsk_t",
         "wl5g.ssid1.wpapsk_type"},
        {"vap get --factory '" + device() + "' ", "", "ZQ_ATE_MODEL ZQ_ATE_SN"},
        {"vap station remove " + device() + " 02:57:", ":", "00:00:00:0a"},
        {"vap get $(touch " + some + "file2) ", "", ""},
        {"vap run x y ", "", "--help --broker --ca --cert --key --speed --trace --agent"},
    };
    for (const auto &row : rows) {
        std::ofstream(folder() / "script")
            << "PATH=" NORVEX_RUN_DIR ":$PATH\nsource <(vap completion bash)\n"
            << "COMP_LINE=$1 COMP_POINT=${#1} COMP_WORDS=(\"$2\") COMP_CWORD=0\n"
            << "_vap vap && printf %s \"${COMPREPLY[*]}\"";
        const Result result =
            finish(start({(folder() / "script").string(), row.line, row.word}, "/bin/bash"));
        EXPECT_EQ(result.out, row.replies) << row.line;
        EXPECT_EQ(result.err, "") << row.line;
    }
    EXPECT_FALSE(std::filesystem::exists(some + "file2"));
}

TEST_F(VapTool, HelpAndManualShowExamples) {
    const std::string manual = run({"man"}).out;
    for (const std::string command : {"new", "get", "set", "run", "journal", "send"}) {
        const Result result = run({command, "--help"});
        EXPECT_EQ(result.status, 0);
        EXPECT_THAT(result.out, HasSubstr("vap " + command + " office"));
        EXPECT_THAT(manual, HasSubstr(".SS \"vap " + command + "\""));
        EXPECT_THAT(manual, HasSubstr("vap " + command + " office"));
    }
    if (std::filesystem::exists("/usr/bin/groff")) {
        std::ofstream(folder() / "vap.1") << manual;
        const Result result = finish(
            start({"-man", "-ww", "-Tutf8", (folder() / "vap.1").string()}, "/usr/bin/groff"));
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(result.out, HasSubstr("vap set office nx.manage.status 1"));
    }
}

TEST_F(VapTool, StartsTheAgentAgain) {
    const std::string counter = (folder() / "starts").string();
    const std::string agent = script("echo \"$VAP_DEVICE $VAP_SPEED $VAP_TRACE\" >> " + counter +
                                     "\ncase $(wc -l < " + counter +
                                     ") in 1|4) exit 75;; 2) kill -9 $$;; 3) exit 255;; esac\n"
                                     "exit 9\n");
    const pid_t child = start({"run", device(), "--agent", agent, "--speed", "2.5", "--trace"});
    EXPECT_TRUE(appears("err", "again in 2 s"));
    kill(child, SIGINT);  // in the pause
    const Result result = finish(child);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "vap: " + device() +
                  "/root/etc/nxapi.conf names no broker: the agent runs without a cloud\n"
                  "vap: the device restarts\n"
                  "vap: the agent was ended by signal Killed; it starts again in 0.25 s\n"
                  "vap: the agent ended with status 255; it starts again in 0.5 s\n"
                  "vap: the device restarts\n"
                  "vap: the agent ended with status 9; it starts again in 1 s\n"
                  "vap: the agent ended with status 9; it starts again in 2 s\n");
    const std::string line = std::filesystem::canonical(device()).string() + " 2.500000 1\n";
    EXPECT_EQ(text_of(counter), line + line + line + line + line + line);
}

TEST_F(VapTool, StoresTheCloudAmongTheOtherSettings) {
    const std::filesystem::path etc = device() + "/root/etc";
    const std::string agent = script("exit 255\n");
    const auto run_with = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"run", device(), "--agent", agent});
        return run(arguments);
    };
    run_with({"--broker", "mqtt://127.0.0.1:1"});
    EXPECT_EQ(text_of(etc / "nxapi.conf"), "broker=mqtt://127.0.0.1:1\n");
    std::ofstream(etc / "nxapi.conf") << "# mine\n broker = mqtt://old\nretry_ms=7";
    run_with({"--broker", "mqtt://127.0.0.1:2"});
    const std::string settings = "# mine\nbroker=mqtt://127.0.0.1:2\nretry_ms=7\n";
    EXPECT_EQ(text_of(etc / "nxapi.conf"), settings);
    run_with({"--broker", "mqtts://127.0.0.1:3", "--ca", device() + "/config"});
    EXPECT_EQ(text_of(etc / "nxapi.conf"), settings) << "all or nothing";

    const std::string pem = (folder() / "all.pem").string();
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n-----BEGIN EC PRIVATE KEY-----\n";
    Result result = run_with({"--ca", pem, "--cert", pem, "--key", pem});
    EXPECT_EQ(result.err, "vap: the agent ended with status 255\n");
    EXPECT_EQ(text_of(etc / "nxapi.conf"),
              settings +
                  "cafile=/etc/nxapi/ca.crt\ncertfile=/etc/nxapi/device.crt\n"
                  "keyfile=/etc/nxapi/device.key\n");
    for (const char *name :
         {"nxapi/ca.crt", "nxapi/device.crt", "nxapi/device.key", "nxapi.conf"}) {
        struct stat state = {};
        EXPECT_EQ(stat((etc / name).c_str(), &state), 0) << name;
        EXPECT_EQ(state.st_mode & 0777, 0600u) << name;
    }
    std::filesystem::remove(etc / "nxapi/device.key");
    EXPECT_THAT(run_with({}).err,
                StartsWith("vap: cannot read " + (etc / "nxapi/device.key").string() +
                           ": No such file or directory"));
}

TEST_F(VapTool, EndsWhatItStartedAndRunsADeviceOnce) {
    const std::string agent = script("sleep 1000 &\necho $$ $! ready\nwait\n");
    const pid_t first = start({"run", device(), "--agent", agent});
    ASSERT_TRUE(appears("out", "ready"));
    int shell = 0, sleeper = 0;
    sscanf(text_of(folder() / "out").c_str(), "%d %d", &shell, &sleeper);
    const Result second = run({"run", device(), "--agent", agent});
    EXPECT_EQ(second.status, 1) << "a running device is refused";
    EXPECT_THAT(second.err, StartsWith("vap: " + device() + " runs already: process "));

    kill(first, SIGINT);
    EXPECT_EQ(finish(first).status, 0);
    EXPECT_TRUE(ends(shell));
    EXPECT_TRUE(ends(sleeper));
}

TEST_F(VapTool, AgentEndsWithVapHoweverThatEnds) {
    const std::string agent = script("trap '' TERM\necho $$ ready\nwhile :; do sleep 1; done\n");
    for (const int signal : {SIGTERM, SIGKILL}) {
        const pid_t child = start({"run", device(), "--agent", agent});
        ASSERT_TRUE(appears("out", "ready"));
        int shell = 0;
        sscanf(text_of(folder() / "out").c_str(), "%d", &shell);
        kill(child, signal);
        EXPECT_EQ(finish(child).status, signal == SIGTERM ? 0 : -1);
        EXPECT_TRUE(ends(shell));
    }
}

TEST_F(VapTool, FollowsAJournalWithoutItsSecrets) {
    const std::string journal = device() + "/journal.jsonl";
    const std::string secret =
        R"({"op":"SetValue","args":["wl2g.ssid0.wpapsk_psk","a\"\\b"],"result":1})";
    const std::string masked =
        R"({"op":"SetValue","args":["wl2g.ssid0.wpapsk_psk","***"],"result":1})";
    const std::string type = R"({"op":"SetValue","args":["wl2g.ssid0.wpapsk_type","psk"]})";
    // An emulator and a sanitizer's runtime need descriptors of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool always_watches = true;
#else
    const bool always_watches = std::string_view(NORVEX_RUN_DIR) != NORVEX_BIN_DIR;
#endif
    for (const bool watches : {true, always_watches}) {  // false: no descriptor is left for it
        std::ofstream(journal + ".1") << secret << "\n" << type << "\n";
        std::ofstream(journal) << "{\"op\":\"one\"}\n";
        EXPECT_EQ(run({"journal", device()}).out, masked + "\n" + type + "\n{\"op\":\"one\"}\n");
        EXPECT_THAT(run({"journal", device(), "--secrets"}).out, StartsWith(secret));
        descriptors_ = watches ? 1024 : STDERR_FILENO + 2;
        const pid_t child = start({"journal", device(), "--follow"});
        descriptors_ = 1024;
        EXPECT_TRUE(appears("out", "one"));
        std::ofstream(journal, std::ios::app) << "{\"op\":\"two\"}\n{\"op\":";
        EXPECT_TRUE(appears("out", "two"));
        std::ofstream(journal, std::ios::app) << "\"three\"}\n";
        std::filesystem::rename(journal, journal + ".1");
        std::ofstream(journal) << "{\"op\":\"four\"}\n";
        EXPECT_TRUE(appears("out", "\n{\"op\":\"three\"}\n{\"op\":\"four\"}\n"));
        std::ofstream(journal, std::ios::trunc).flush();
        std::this_thread::sleep_for(watches ? 0ms : 1100ms);
        std::ofstream(journal, std::ios::app) << "{}\n";
        EXPECT_TRUE(appears("out", "{}"));
        kill(child, SIGTERM);
        finish(child);
    }
}

/** The agent itself, on a device without a broker. */
TEST_F(VapTool, RunsTheAgent) {
    const std::string agent = NORVEX_RUN_DIR "/norvex";
    const pid_t child = start({"run", device(), "--agent", agent, "--trace", "--speed", "20",
                               "--broker", "mqtt://127.0.0.1:1"});
    EXPECT_TRUE(appears("out", "nx_api_dir_info_set succeed! path:/tmp/image"));
    EXPECT_EQ(run({"get", device(), "nx.debug"}).status, 1) << "tracing changes no setting";
    kill(child, SIGINT);
    finish(child);

    vap::Store(device() + "/config").set_now("nx.debug", "0");
    std::ofstream(device() + "/hardware.json")
        << R"({"faults": [{"op": "apmib_init", "result": 0}]})";
    const Result result = run({"run", device(), "--agent", agent});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Initialize AP MIB failed !\n");
    EXPECT_THAT(result.err, HasSubstr("the agent ended with status 255"));
}

}  // namespace
