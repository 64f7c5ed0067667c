/**
 * nxctl's command line: brokers and profiles, mistakes, the catalogue of commands, whole
 * configurations.
 */
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "platform/nxapi.h"
#include "tests/tools/nxctl_tool.h"
#include "tools/nxctl_json.h"
#include "tools/text.h"
#include "virtual/vap.h"

namespace {

using nxctl::Json;
using test::LiveDevice;
using test::Outcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Nxctl : public test::NxctlTool {};

TEST_F(Nxctl, RefusesBadInputWithASentence) {
    write("plain", "ap.apname=ZX-A5V1.0\n");
    const struct {
        std::string arguments;
        int exit;
        std::string err;
    } rows[] = {
        {"call SN1 no_such_command", 64, "there is no command \"no_such_command\""},
        {"call SN1 cloud/5", 64, "\"cloud/5\" is no slot of a family"},
        {"call SN1 cloud/1x", 64, "\"cloud/1x\" is no slot of a family"},
        {"call SN1 clouds/1", 64, "\"clouds/1\" is no slot of a family"},
        {"call + cloud/0", 64, "\"+\" is no serial number"},
        {"call '' cloud/0", 64, "SERIAL is required"},
        {"call SN1,,SN2 cloud/0", 64, "\"\" is no serial number"},
        {"call --all cloud/0 x y", 64, "--all takes no SERIAL"},
        {"call - cloud/0 - </dev/null", 64, "standard input holds either"},
        {"call SN1", 64, "COMMAND is required"},
        {"call SN1 cloud/0 --timeout 0", 64, "--timeout: \"0\" is no number between"},
        {"call SN1 cloud/0 --timeout nan", 64, "--timeout: \"nan\" is no number between"},
        {"call SN1 cloud/0 --follow", 64, "the answer to cloud/0 completes it"},
        {"call SN1 cloud/0 @" + path("none"), 1, "cannot read " + path("none") + ": No such file"},
        {"watch a/b", 64, "\"a/b\" is no serial number"},
        {"watch --kind alrm", 64, "--kind: there is no kind \"alrm\": they are status, identity"},
        {"commands nope", 64, "there is no command \"nope\""},
        {"devices --online --offline", 64, "--o"},
        {"config restore SN1 " + path("plain"), 1, path("plain") + " is no saved configuration"},
        {"--broker mqtt://127.0.0.1:1 devices", 1,
         "cannot connect to 127.0.0.1:1 (Connection refused)"},
        {"--broker nonsense devices", 64, "\"nonsense\" is no broker address"},
        {"--broker mqtts://127.0.0.1:1 devices", 64, "a mqtts:// broker needs --ca FILE"},
        {"--broker mqtts://127.0.0.1:1 --ca /none devices", 1,
         "cannot read /none: No such file or directory"},
        {"--broker mqtts://127.0.0.1:1 --ca x --cert y devices", 64, "--cert FILE and --key FILE"},
        {"--broker mqtt://me:word@127.0.0.1:1 devices", 64, "the broker address names a user"},
        {"--profile nope devices", 64, "there is no profile \"nope\""},
        {"--password-file " + path("none") + " --user me devices", 1, "cannot read"},
    };
    for (const auto &row : rows) {
        const Outcome run = this->run(row.arguments);
        EXPECT_EQ(run.exit, row.exit) << row.arguments;
        EXPECT_THAT(run.err, StartsWith("nxctl: " + row.err)) << row.arguments;
        EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << row.arguments;
        EXPECT_EQ(run.out, "") << row.arguments;
    }
}

/** A file with the user "me", whose password is "secret". */
class Secrets {
  protected:
    Secrets() {
        std::ofstream(secrets.path() / "users") << "me:$7$101$MxzYy5oKkLFUa8Mw$"
                                                   "r7rVeMWylofuXAxaBpE3Hsvsf8QIA1ca4MUtiLpaRaKNMgN"
                                                   "iPx4nT6h3J4b0H551+Q4qemxUhdaE/e7aSmAgMA==\n";
    }
    test::TempFolder secrets;
};

class NxctlProfiles : private Secrets, public test::NxctlTool {
  protected:
    NxctlProfiles()
        : NxctlTool("listener PORT 127.0.0.1\npassword_file " +
                    (secrets.path() / "users").string() + "\n") {}
};

TEST_F(NxctlProfiles, SayWhereTheBrokerIsAndWhoOneIs) {
    write("word", "secret\nand more\n");
    write("nxctl.json", R"({"default": "here", "profiles": {
        "here": {"broker": ")" +
                            broker.url() + R"(", "user": "me", "password_file": "word"},
        "user": {"user": "me", "password_file": "word"},
        "away": {"broker": "mqtt://127.0.0.1:1"},
        "wrong": {"brokr": "x"}, "number": {"broker": 5}, "list": [],
        "none": {"password_file": "~/none"}}})");
    const std::string word = "--password-file " + path("word");
    const std::string denied =
        "nxctl: cannot connect to 127.0.0.1:" + std::to_string(broker.port()) + " (Not authorized)";
    const std::string away = "nxctl: cannot connect to 127.0.0.1:1 ";
    const struct {
        std::string environment, arguments;
        int exit;
        std::string err;
    } rows[] = {
        {"NXCTL_BROKER=", "", 0, ""},
        {"", "", 1, denied},  // the default profile is not for a broker that somebody names
        {"", "--profile user", 0, ""},
        {"", "--user me " + word, 0, ""},
        {"NXCTL_USER=me NXCTL_PASSWORD=secret", "", 0, ""},
        {"NXCTL_USER=me NXCTL_PASSWORD=secret2", "", 1, denied},
        {"NXCTL_USER=me NXCTL_PASSWORD=secret2", word, 0, ""},
        {"NXCTL_USER=me NXCTL_PASSWORD_FILE=" + path("word"), "", 0, ""},
        {"", word, 64, "nxctl: a password needs --user NAME"},
        {"NXCTL_BROKER=", "--profile away", 1, away},
        {"NXCTL_BROKER= NXCTL_PROFILE=away", "", 1, away},
        {"NXCTL_BROKER= NXCTL_PROFILE=away", "--profile here", 0, ""},
        {"NXCTL_BROKER= NXCTL_PROFILE=here", "--broker mqtt://127.0.0.1:1", 1, away},
        {"", "--profile wrong", 1, "nxctl: profile \"wrong\" in "},
        {"", "--profile number", 1, "nxctl: profile \"number\" in "},
        {"", "--profile list", 1, "nxctl: profile \"list\" in "},
        {"HOME=/nowhere", "--profile none", 1, "nxctl: cannot read /nowhere/none: "},
    };
    for (const auto &row : rows) {
        const Outcome run = this->run(row.arguments + " devices", row.environment);
        EXPECT_EQ(run.exit, row.exit) << row.environment << row.arguments << run.err;
        EXPECT_THAT(run.err, StartsWith(row.err)) << row.environment << row.arguments;
        EXPECT_EQ(run.err.empty(), row.err.empty()) << row.environment << row.arguments;
    }
    write("nxctl.json", "{\"profiles\": 5}");
    EXPECT_THAT(run("devices", "NXCTL_BROKER=").err, HasSubstr(" is no list of profiles"));
}

TEST_F(Nxctl, ShowsTheCatalogue) {
    const Outcome list = run("commands");
    EXPECT_THAT(list.out, HasSubstr("\n  dev/26   dev_config_copy_upload   Uploads the whole"));
    for (const auto &[family, slots] : {std::pair{"cloud", NX_CLOUD_SLOTS},
                                        {"dev", NX_DEV_SLOTS},
                                        {"net", NX_NET_SLOTS},
                                        {"wlan", NX_WLAN_SLOTS}}) {
        EXPECT_THAT(list.out, HasSubstr(std::string(family) + " (" + std::to_string(slots)));
    }
    const std::string page = run("commands wlan/0").out;
    EXPECT_THAT(page, HasSubstr("\n  ssidenable         number  0    0 off, 1 on; "));
    EXPECT_THAT(page, HasSubstr("\nMembers of radio1[], radio2[]:\n"));
    EXPECT_THAT(page, HasSubstr("\n  nxctl call SERIAL wlan_config_set '{\"timestamp\":"));
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.size() <= 80 || line.starts_with("  nxctl call ")) << line;
    }
}

TEST_F(Nxctl, HelpFitsATerminal) {
    for (const char *command : {"", "devices", "call", "watch", "config", "config save", "forget",
                                "commands", "completion", "man"}) {
        std::istringstream lines(run(command + std::string(" --help")).out);
        size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_LE(line.size(), 80U) << line;
        }
        EXPECT_GT(count, 5U) << command;
    }
}

// Each example is what its command takes, and the documentation shows the same members.
TEST_F(Nxctl, HoldsOneTruthAboutRequests) {
    const std::string page = test::text_of(NORVEX_SOURCE_DIR "/docs/commands.md");
    EXPECT_TRUE(run("commands --markdown <" NORVEX_SOURCE_DIR "/docs/commands.md").out == page)
        << "nxctl commands --markdown <docs/commands.md makes its tables anew";
    std::istringstream lines(run("commands --json").out);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const Json command = Json::parse(line);
        const std::string target = command.at("command");
        EXPECT_THAT(page, HasSubstr(target + " " + command.at("name").get<std::string>()));
        const Json &request = command.at("request");
        if (request.is_null() || request.at("type") == "string") {
            EXPECT_TRUE(command.at("example").is_null()) << target;
            continue;
        }
        EXPECT_THAT(page, HasSubstr("<!-- members of " + command.at("name").get<std::string>()));
        write("example", command.at("example").dump());
        EXPECT_EQ(run("call SN1 --check " + target + " @" + path("example")).exit, 3) << target;
    }
    EXPECT_EQ(count, 30U);
}

/** An agent of its own on a virtual access point. */
class NxctlConfig : public test::NxctlTool {
  protected:
    NxctlConfig() {
        vap::create_device(folder.path() / "ap", {.serial = "SN1"});
        agent = std::make_unique<test::Child>(
            std::vector<std::string>{NORVEX_RUN_DIR "/vap", "run", path("ap"), "--agent",
                                     NORVEX_RUN_DIR "/norvex", "--broker", broker.url()},
            path("log"));
        test::eventually([&] { return run("call SN1 server_status --wait").exit == 0; });
    }
    std::unique_ptr<test::Child> agent;
};

TEST_F(NxctlConfig, IsSavedAndRestored) {
    const std::string file = path("saved");
    const Outcome saved = run("config save SN1 " + file);
    EXPECT_EQ(saved.exit, 0) << saved.err;
    struct stat about {};
    stat(file.c_str(), &about);
    EXPECT_EQ(about.st_mode & 0777, 0600U);
    const std::string text = test::text_of(file);
    EXPECT_EQ(saved.out, file + ": " + std::to_string(text.size()) + " bytes of SN1\n");
    EXPECT_THAT(text, StartsWith("#The word of \"Default\" must not be removed\nDefault\n"));
    EXPECT_EQ(run("config save SN1 -").out, text);

    EXPECT_EQ(run("call SN1 server_status '{\"cloud_status\":0}' --check").exit, 0);
    EXPECT_NE(run("config save SN1 -").out, text);
    const Outcome restored = run("config restore SN1 " + file);
    EXPECT_EQ(restored.exit, 0) << restored.err;
    EXPECT_EQ(restored.out, "SN1 has restarted with " + file + "\n");
    EXPECT_EQ(run("config save SN1 -").out, text) << "as it was";

    write("upload", "APCfm.cfg" + std::string(23, '\0') + text);
    EXPECT_EQ(run("config restore SN1 " + path("upload")).exit, 0) << "with the upload's name";
    write("other", std::regex_replace(text, std::regex("ZX-A5"), "ZX-A6"));
    const Outcome other = run("config restore SN1 " + path("other"));
    EXPECT_EQ(other.exit, 4);
    EXPECT_THAT(other.err, HasSubstr("the file is for another model"));
    write("nul", text + std::string(1, '\0'));
    EXPECT_THAT(run("config restore SN1 " + path("nul")).err, HasSubstr("it holds a NUL byte"));
    EXPECT_THAT(run("config save SN1 /nowhere/x").err,
                StartsWith("nxctl: cannot write /nowhere/x: No such file or directory"));

    const Outcome restarted = run("call SN1 reboot_download --follow");
    EXPECT_EQ(restarted.exit, 0) << restarted.err;
    EXPECT_THAT(restarted.out, HasSubstr("\"serial\":\"SN1\""));
}

TEST(Text, ShowsWhatATerminalWouldObey) {
    const std::pair<std::string, const char *> rows[] = {
        {"plain \\ text", "plain \\ text"},
        {std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1b[31m\\x7f"},
        {"tab\tline\nreturn\r", "tab\\x09line\\x0areturn\\x0d"},
        {"\u00e9\u4e16\U0001f600", "\u00e9\u4e16\U0001f600"},
        {"\u0085\u009b\u00ad\u061c", "\\u0085\\u009b\\u00ad\\u061c"},
        {"\u200b\u200f\u2028\u202e\u2066\ufeff\U000e0041",
         "\\u200b\\u200f\\u2028\\u202e\\u2066"
         "\\ufeff\\ue0041"},
        {"\x80\xc0\xaf\xe2\x82", "\\x80\\xc0\\xaf\\xe2\\x82"},  // no start, overlong, cut
        {"\xed\xa0\x80\xf4\x90\x80\x80", "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},  // no characters
    };
    for (const auto &[text, expected] : rows) {
        EXPECT_EQ(tools::shown(text), expected);
    }
    EXPECT_EQ(tools::shown("a\tb\nc\r", true), "a\tb\nc\\x0d");
    EXPECT_EQ(tools::cell("abc", 5), "abc  ");
    EXPECT_EQ(tools::cell("abcdef", 5), "ab...");
    EXPECT_EQ(tools::cell("\u4e16\u4e16\u4e16", 5), "\u4e16...");
    EXPECT_EQ(tools::indented("ab\ncd"), "  ab\n  cd\n");
    EXPECT_EQ(tools::indented("abcdef\n\tg", 5), "  abc\n  def\n  \t\n  g\n");
    EXPECT_EQ(tools::indented("\u4e16\u4e16", 5), "  \u4e16\n  \u4e16\n");
}

}  // namespace
