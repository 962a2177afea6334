// Songs given as URLs, end to end on the real services: the libcurl downloads, the steady
// timer, qwin windows and the null output, against servers on 127.0.0.1 that the tests start.
// Every wait is bounded; a stalled server stays stalled until the client hangs up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CurlInternet.h"
#include "Download.h"
#include "MissingDependency.h"
#include "Session.h"
#include "SmfBuilder.h"
#include "qmid.h"
#include "qwin.h"
#include "../platform/LocalHttpServer.h"
#include "../platform/StalledDownloads.h"

namespace {

using testhttp::LocalHttpServer;
using testhttp::Reply;
using testhttp::ScopedEnv;
using testhttp::answer;

constexpr std::uintptr_t kLoaded = 1;
constexpr std::uintptr_t kFailed = 2;

std::uintptr_t wParamFor(std::int32_t caller, std::uintptr_t outcome) {
  return std::uintptr_t{static_cast<std::uint32_t>(caller) & 0xFFFFu} << 16 | outcome;
}

// Two tracks with a title, lyrics, an exclusive message and a tempo change; a few kilobytes,
// so the download takes several reads and ends on a short one.
smf::Bytes karaokeSong() {
  smf::Track conductor;
  conductor.text(0, 3, "Downloaded").text(0, 2, "(c) nobody").tempo(0, 400000);
  conductor.tempo(4000, 600000).endOfTrack();
  smf::Track voice;
  voice.text(0, 3, "Voice").sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
  for (int i = 0; i < 300; ++i) {
    if (i % 8 == 0) voice.text(0, 5, "/line " + std::to_string(i / 8));
    voice.text(0, 5, "la ");
    voice.noteOn(0, i % 9, 40 + i % 40, 90).noteOff(60, i % 9, 40 + i % 40);
  }
  voice.endOfTrack();
  return smf::song(1, 480, {conductor, voice});
}

std::string text(const smf::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a load leaves in the song store, for comparing two loads of the same bytes.
struct Loaded {
  std::vector<std::uint32_t> events;
  std::int32_t length;
  std::int32_t karaoke;
  std::string info;

  bool operator==(const Loaded& other) const {
    return events == other.events && length == other.length && karaoke == other.karaoke &&
           info == other.info;
  }
};

Loaded loaded() {
  const qmid::MidiEngine& e = qmid::theEngine();
  Loaded out;
  // The timer only reads the event list while it plays.
  if (e.events) out.events.assign(e.events, e.events + e.eventWords);
  out.length = QMIDEngine_GetLength();
  out.karaoke = QMIDEngine_IsKaraoke();
  char info[512];
  QMIDEngine_GetFileInfo(info, sizeof info);
  out.info = info;
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port(), 0);
    window = QWin_Create();
    ASSERT_NE(window, nullptr);
    platform::Services services = platform::services();
    services.internet = &platform::curlInternet();
    previous_ = platform::install(services);
  }

  void TearDown() override {
    QMIDEngine_Stop();
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
    platform::install(previous_);
    QWin_Destroy(window);
    for (const std::string& path : files_) std::remove(path.c_str());
  }

  // The rest of the test downloads through this service; TearDown puts the old set back.
  void downloadThrough(platform::InternetService& internet) {
    platform::Services services = platform::services();
    services.internet = &internet;
    platform::install(services);
  }

  std::string write(const smf::Bytes& bytes) {
    files_.push_back(::testing::TempDir() + "qmid_download_" + std::to_string(::getpid()) + "_" +
                     std::to_string(files_.size()) + ".mid");
    std::ofstream out(files_.back(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return files_.back();
  }

  // The next MSG_URL_LOADED, past any karaoke cues; false if none comes in time (a bound for a
  // hung download only: a 64 MiB body under a sanitizer on a busy machine takes its time).
  bool nextUrlLoaded(QWinMessage& out, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (QWin_Get(window, &out, static_cast<int>(left.count())) != 1) return false;
      if (out.message == MSG_URL_LOADED) return true;
    }
  }

  // The MSG_URL_LOADED messages waiting now; the karaoke cues are dropped.
  std::vector<QWinMessage> urlMessagesNow() {
    std::vector<QWinMessage> out;
    QWinMessage message;
    while (QWin_Peek(window, &message) == 1) {
      if (message.message == MSG_URL_LOADED) out.push_back(message);
    }
    return out;
  }

  ScopedEnv output_{"QMID_MIDI_OUT", "null"};
  // A proxy configured for the tester's own machine must not catch the loopback server.
  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
  LocalHttpServer server;
  QWinHandle window = nullptr;

 private:
  platform::Services previous_{};
  std::vector<std::string> files_;
};

TEST_F(DownloadTest, DownloadedSongPlaysLikeTheSameFile) {
  const smf::Bytes song = karaokeSong();
  ASSERT_GT(song.size(), 2048u);
  ASSERT_NE(song.size() % 1024, 0u);
  server.route("/song.mid", answer(200, text(song)));
  ASSERT_EQ(QMIDEngine_Play(window, write(song).c_str(), 1), 1);
  const Loaded fromDisk = loaded();
  ASSERT_FALSE(fromDisk.events.empty());
  ASSERT_EQ(QMIDEngine_Stop(), 1);
  urlMessagesNow();

  // Only the low 16 bits of the caller id travel, neither saturated nor sign-extended.
  for (const std::int32_t caller : {7, 0x12345, -1}) {
    SCOPED_TRACE(caller);
    ASSERT_EQ(QMIDEngine_Play(window, server.url("/song.mid").c_str(), caller), QMID_LOADING);
    QWinMessage message;
    ASSERT_TRUE(nextUrlLoaded(message));
    EXPECT_EQ(message.wParam, wParamFor(caller, kLoaded));
    EXPECT_EQ(message.lParam, MCI_MODE_PLAY);
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_PLAY);
    EXPECT_TRUE(loaded() == fromDisk);
    ASSERT_EQ(QMIDEngine_Stop(), 1);
    EXPECT_TRUE(urlMessagesNow().empty());
  }
  ASSERT_EQ(server.requests().size(), 3u);
  for (const std::string& request : server.requests())
    EXPECT_NE(request.find("\r\nUser-Agent: Quavix\r\n"), std::string::npos) << request;
}

// The thread posts the failure on its own; the engine then stays in MCI_MODE_OPEN and refuses
// Play until Stop. The code cannot say why, so one line on standard error does.
TEST_F(DownloadTest, FailuresArePostedOnceWithTheirReason) {
  server.route("/empty.mid", answer(200, ""));
  server.route("/broken.mid", answer(500, "server error\n"));
  server.route("/page.mid", answer(200, "<html><body>Not a song</body></html>\n"));
  Reply huge = answer(200, text(karaokeSong()));
  huge.length = qmid::kMaxBody + 1;
  server.route("/huge.mid", huge);
  Reply unannounced = huge;
  unannounced.sendLength = false;
  server.route("/unannounced.mid", unannounced);
  struct Case {
    const char* name;
    std::string url;
    std::int32_t code;
    const char* reason;  // a part of the one line
  };
  const Case cases[] = {
      {"no server",
       "http://127.0.0.1:" + std::to_string(testhttp::closedPort()) + "/song.mid", QMID_ERR_OPEN,
       "connect"},
      {"404", server.url("/missing.mid"), QMID_ERR_OPEN, "status 404"},
      {"500", server.url("/broken.mid"), QMID_ERR_OPEN, "status 500"},
      {"empty body", server.url("/empty.mid"), QMID_ERR_OPEN, "no body"},
      {"body without a MIDI header", server.url("/page.mid"), QMID_ERR_OPEN, "not a MIDI file"},
      {"body announced over the cap", server.url("/huge.mid"), QMID_ERR_MEMORY, "64 MiB"},
      {"body over the cap without a length", server.url("/unannounced.mid"), QMID_ERR_MEMORY,
       "64 MiB"},
      {"user and password are not shown",
       "http://someone:secret@127.0.0.1:" + std::to_string(server.port()) + "/missing.mid",
       QMID_ERR_OPEN, "status 404"},
  };
  std::int32_t caller = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++caller;
    const std::uint64_t sentBefore = server.bodySent();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(QMIDEngine_Play(window, c.url.c_str(), caller), QMID_LOADING);
    QWinMessage message;
    const bool posted = nextUrlLoaded(message);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(posted);
    EXPECT_EQ(message.wParam, wParamFor(caller, kFailed));
    EXPECT_EQ(message.lParam, c.code);
    EXPECT_EQ(said.rfind("qmid: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    // An announced length over the cap is refused before the body is read.
    if (c.url == server.url("/huge.mid")) {
      EXPECT_LT(server.bodySent() - sentBefore, 16u << 20);
    }
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_OPEN);
    EXPECT_EQ(QMIDEngine_Play(window, c.url.c_str(), caller), 0);
    EXPECT_EQ(QMIDEngine_Stop(), 1);
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
    EXPECT_TRUE(urlMessagesNow().empty());
  }
}

// Stop while the thread is blocked on a stalled server: the stall ends only when the client
// hangs up, so a Stop that waited for the server would not return. Meanwhile the calls that
// touch the song store are refused.
TEST_F(DownloadTest, StopBreaksAStalledDownload) {
  const std::vector<testhttp::StallCase> cases = testhttp::stallCases(text(karaokeSong()));
  for (const testhttp::StallCase& c : cases) server.route(c.path, c.reply);
  std::int32_t caller = 200;
  for (const testhttp::StallCase& c : cases) {
    SCOPED_TRACE(c.path);
    ++caller;
    // The step that the closed session broke: the open; the first read, which leaves no body;
    // or a later one, which ends the body after two blocks, and the load then finds the device
    // closed.
    const std::int32_t code = c.wholeReads < 0    ? QMID_ERR_OPEN
                              : c.wholeReads == 0 ? QMID_ERR_MEMORY
                                                  : QMID_ERR_DEVICE;
    testhttp::WatchedInternet watched(platform::curlInternet());
    downloadThrough(watched);
    const int hangUps = server.hangUps();
    ASSERT_EQ(QMIDEngine_Play(window, server.url(c.path).c_str(), caller), QMID_LOADING);
    EXPECT_TRUE(watched.waitUntilBlockedIn(c));

    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_OPEN);
    EXPECT_EQ(QMIDEngine_IsOpen(), 1);
    EXPECT_EQ(QMIDEngine_Play(window, server.url(c.path).c_str(), caller), 0);
    EXPECT_EQ(QMIDEngine_Seek(1000), 0);
    QMIDEngine_SetTempo(200);
    EXPECT_EQ(QMIDEngine_GetTempo(), 0);
    QMIDEngine_SetKey(3);
    EXPECT_EQ(QMIDEngine_GetKey(), 0);
    char info[64] = "untouched";
    EXPECT_EQ(QMIDEngine_GetFileInfo(info, sizeof info), 0);
    EXPECT_STREQ(info, "");
    EXPECT_EQ(QMIDEngine_IsKaraoke(), 0);
    EXPECT_EQ(QMIDEngine_GetLength(), 0);

    EXPECT_EQ(QMIDEngine_Stop(), 1);
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
    EXPECT_FALSE(qmid::downloadThreadHeld());
    // The thread has ended, so its one message is already there.
    const std::vector<QWinMessage> messages = urlMessagesNow();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, wParamFor(caller, kFailed));
    EXPECT_EQ(messages[0].lParam, code);
    EXPECT_TRUE(LocalHttpServer::waitFor([&] { return server.hangUps() > hangUps; }));
  }
}

// A response that ends before its announced length still delivers what came after good
// headers, however the bytes are split into steps: the song loads every time.
TEST_F(DownloadTest, BodyShorterThanAnnouncedIsTheSong) {
  const smf::Bytes song = karaokeSong();
  ASSERT_EQ(QMIDEngine_Play(window, write(song).c_str(), 1), 1);
  const Loaded fromDisk = loaded();
  ASSERT_EQ(QMIDEngine_Stop(), 1);
  urlMessagesNow();
  for (const std::uint64_t missing : {1u, 1000u}) {
    Reply shortReply = answer(200, text(song));
    shortReply.announced = song.size() + missing;
    server.route("/short.mid", shortReply);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(std::to_string(missing) + " missing, run " + std::to_string(i));
      ASSERT_EQ(QMIDEngine_Play(window, server.url("/short.mid").c_str(), i), QMID_LOADING);
      QWinMessage message;
      ASSERT_TRUE(nextUrlLoaded(message));
      EXPECT_EQ(message.lParam, MCI_MODE_PLAY);
      EXPECT_TRUE(loaded() == fromDisk);
      ASSERT_EQ(QMIDEngine_Stop(), 1);
    }
  }
}

// Stop right as the server has sent the last bytes of a large song: the stop lands in the
// reads, the parse or after the start. Exactly one message comes, and a stop before the song
// played is the failure of a broken download.
TEST_F(DownloadTest, StopAroundTheParseOfALargeSong) {
  smf::Track track;
  for (int i = 0; i < 200000; ++i) track.noteOn(1, i % 16, 40 + i % 40, 90).noteOff(1, i % 16, 40 + i % 40);
  const smf::Bytes song = smf::song(0, 480, {track.endOfTrack()});
  server.route("/large.mid", answer(200, text(song)));
  int stoppedEarly = 0;
  for (std::int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t before = server.bodySent();
    ASSERT_EQ(QMIDEngine_Play(window, server.url("/large.mid").c_str(), i), QMID_LOADING);
    ASSERT_TRUE(LocalHttpServer::waitFor([&] { return server.bodySent() - before == song.size(); }));
    ASSERT_EQ(QMIDEngine_Stop(), 1);
    EXPECT_FALSE(qmid::downloadThreadHeld());
    const std::vector<QWinMessage> messages = urlMessagesNow();
    ASSERT_EQ(messages.size(), 1u);
    if ((messages[0].wParam & 0xFFFF) == kFailed) {
      // The step the stop broke: the head (slow builds), the first read, or after some bytes.
      EXPECT_TRUE(messages[0].lParam == QMID_ERR_OPEN || messages[0].lParam == QMID_ERR_MEMORY ||
                  messages[0].lParam == QMID_ERR_DEVICE)
          << messages[0].lParam;
      ++stoppedEarly;
    } else {
      EXPECT_EQ(messages[0].lParam, MCI_MODE_PLAY);
    }
  }
  RecordProperty("stopped_before_play", stoppedEarly);
}

// The library's unload, for a host that exits without Stop: the download is broken off and
// its thread joined, and its one message is posted before the unload returns.
TEST_F(DownloadTest, UnloadEndsARunningDownload) {
  Reply stalled = answer(200, text(karaokeSong()));
  stalled.stallAfter = 0;
  server.route("/stalled.mid", stalled);
  const int hangUps = server.hangUps();
  ASSERT_EQ(QMIDEngine_Play(window, server.url("/stalled.mid").c_str(), 9), QMID_LOADING);
  ASSERT_TRUE(LocalHttpServer::waitFor([&] { return server.stalls() > 0; }));
  qmid::endDownloadAtUnload();
  EXPECT_FALSE(qmid::downloadThreadHeld());
  const std::vector<QWinMessage> messages = urlMessagesNow();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].wParam, wParamFor(9, kFailed));
  EXPECT_TRUE(LocalHttpServer::waitFor([&] { return server.hangUps() > hangUps; }));
}

// The same at a real exit: a host returns from main while the download stalls. The process
// ends cleanly (under ThreadSanitizer, without a report on the exit-time clean-up), and the
// client hung up before the process was gone.
TEST_F(DownloadTest, HostThatExitsWithoutStopEndsCleanly) {
  Reply stalled = answer(200, text(karaokeSong()));
  stalled.stallAfter = 2000;
  server.route("/stalled.mid", stalled);
  const int hangUps = server.hangUps();
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::string url = server.url("/stalled.mid");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(input[0], 0);
    ::execl(QMID_EXIT_PROBE_PATH, QMID_EXIT_PROBE_PATH, url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  const bool stalledThere = LocalHttpServer::waitFor([&] { return server.stalls() > 0; });
  ::close(input[1]);  // the host's main returns
  int status = 0;
  const bool ended = LocalHttpServer::waitFor(
      [&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(stalledThere);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(LocalHttpServer::waitFor([&] { return server.hangUps() > hangUps; }));
}

// An https server on 127.0.0.1 with a certificate of its own, made at test time: the openssl
// tool's test server, serving the files of its folder. Skipped where the tool is missing.
class TlsServer {
 public:
  TlsServer() {
    folder_ = ::testing::TempDir() + "qmid_tls_" + std::to_string(::getpid());
    const std::string make = "mkdir -p '" + folder_ + "' && cd '" + folder_ +
                             "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                             " -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    port_ = testhttp::closedPort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder_.c_str()) != 0) ::_exit(127);
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(),
               "-cert", "cert.pem", "-key", "key.pem", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ready_ = pid_ > 0 && LocalHttpServer::waitFor([this] { return accepts(); });
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  bool ready() const { return ready_; }
  std::string certificate() const { return folder_ + "/cert.pem"; }
  std::string put(const std::string& name, const smf::Bytes& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A certificate that no authority vouches for is refused, and says so; naming it in
// CURL_CA_BUNDLE or SSL_CERT_FILE trusts it.
TEST_F(DownloadTest, PrivateCertificateIsTrustedOnlyWhenNamed) {
  TlsServer tls;
  if (!tls.ready()) SKIP_WITHOUT("the openssl tool, to run a TLS server");
  const std::string url = tls.put("song.mid", karaokeSong());
  const std::string certificate = tls.certificate();
  struct Case {
    const char* name;
    const char* bundle;
    const char* certFile;
    bool loads;
  };
  const Case cases[] = {
      {"not trusted", nullptr, nullptr, false},
      {"CURL_CA_BUNDLE", certificate.c_str(), nullptr, true},
      {"SSL_CERT_FILE", nullptr, certificate.c_str(), true},
  };
  std::int32_t caller = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv bundle("CURL_CA_BUNDLE", c.bundle);
    ScopedEnv certFile("SSL_CERT_FILE", c.certFile);
    ++caller;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(QMIDEngine_Play(window, url.c_str(), caller), QMID_LOADING);
    QWinMessage message;
    const bool posted = nextUrlLoaded(message);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(posted);
    if (c.loads) {
      EXPECT_EQ(message.lParam, MCI_MODE_PLAY) << said;
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(message.lParam, QMID_ERR_OPEN);
      EXPECT_NE(said.find("certificate"), std::string::npos) << said;
    }
    ASSERT_EQ(QMIDEngine_Stop(), 1);
  }
}

TEST_F(DownloadTest, UrlMustFitItsFieldWithItsZero) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testhttp::closedPort()) + "/";
  const std::string fits = base + std::string(qmid::kUrlField - 1 - base.size(), 'a');
  const std::string tooLong = fits + "a";

  ASSERT_EQ(QMIDEngine_Play(window, fits.c_str(), 1), QMID_LOADING);
  QWinMessage message;
  ASSERT_TRUE(nextUrlLoaded(message));
  EXPECT_EQ(message.lParam, QMID_ERR_OPEN);
  ASSERT_EQ(QMIDEngine_Stop(), 1);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(QMIDEngine_Play(window, tooLong.c_str(), 2), QMID_ERR_NETWORK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "qmid: URL longer than 511 characters\n");
  EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
  EXPECT_FALSE(qmid::downloadThreadHeld());
  EXPECT_TRUE(urlMessagesNow().empty());
}

// Stop and Play again while downloads run, with exports in between: every Play gets exactly
// one message, and Stop always comes back. ThreadSanitizer watches the song store.
TEST_F(DownloadTest, StopAndPlayInATightLoop) {
  const std::string song = text(karaokeSong());
  Reply stallHead = answer(200, song);
  stallHead.stallBeforeHead = true;
  Reply stallBody = answer(200, song);
  stallBody.stallAfter = 0;
  Reply stallLater = answer(200, song);
  stallLater.stallAfter = 3000;
  server.route("/song.mid", answer(200, song));
  server.route("/stall-head.mid", stallHead);
  server.route("/stall-body.mid", stallBody);
  server.route("/stall-later.mid", stallLater);
  const char* paths[] = {"/song.mid", "/stall-head.mid", "/stall-body.mid", "/stall-later.mid",
                         "/missing.mid"};
  std::mt19937 random(20240612);
  int successes = 0;
  for (std::int32_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const char* path = paths[i % 5];
    ASSERT_EQ(QMIDEngine_Play(window, server.url(path).c_str(), i), QMID_LOADING);
    std::vector<QWinMessage> messages;
    if (i % 10 == 0) {
      // Now and then a song download completes before Stop.
      QWinMessage message;
      ASSERT_TRUE(nextUrlLoaded(message));
      messages.push_back(message);
    }
    for (unsigned calls = random() % 4; calls > 0; --calls) {
      switch (random() % 6) {
        case 0: QMIDEngine_Seek(random() % 3000); break;
        case 1: QMIDEngine_SetTempo(60 + static_cast<std::int32_t>(random() % 100)); break;
        case 2: QMIDEngine_SetKey(static_cast<std::int32_t>(random() % 5) - 2); break;
        case 3: {
          char info[128];
          QMIDEngine_GetFileInfo(info, sizeof info);
          break;
        }
        case 4: QMIDEngine_IsKaraoke(); QMIDEngine_GetLength(); break;
        default: QMIDEngine_GetMode(); break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    ASSERT_EQ(QMIDEngine_Stop(), 1);
    ASSERT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
    for (const QWinMessage& message : urlMessagesNow()) messages.push_back(message);
    ASSERT_EQ(messages.size(), 1u);
    const QWinMessage& m = messages[0];
    EXPECT_EQ(m.wParam >> 16, static_cast<std::uintptr_t>(i));
    // Only the song can load, and it must have when its message was waited for.
    if (i % 10 == 0) {
      EXPECT_EQ(m.wParam & 0xFFFF, kLoaded);
    }
    if (i % 5 != 0) {
      EXPECT_EQ(m.wParam & 0xFFFF, kFailed);
    }
    if ((m.wParam & 0xFFFF) == kLoaded) {
      EXPECT_EQ(m.lParam, MCI_MODE_PLAY);
      ++successes;
    } else {
      EXPECT_EQ(m.wParam & 0xFFFF, kFailed);
      EXPECT_TRUE(m.lParam == QMID_ERR_OPEN || m.lParam == QMID_ERR_MEMORY ||
                  m.lParam == QMID_ERR_DEVICE)
          << m.lParam;
    }
  }
  EXPECT_GE(successes, 10);
}

// A host that loads the engine library gets real downloads without installing anything: only
// that library links the web client and installs it.
TEST_F(DownloadTest, TheEngineLibraryDownloadsOnItsOwn) {
  server.route("/song.mid", answer(200, text(karaokeSong())));
  // The library keeps its own engine and services; only the qwin window table is shared.
  void* library = ::dlopen(QMID_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using PlayFn = std::int32_t (*)(void*, const char*, std::int32_t);
  using CallFn = std::int32_t (*)();
  const auto play = reinterpret_cast<PlayFn>(::dlsym(library, "QMIDEngine_Play"));
  const auto getMode = reinterpret_cast<CallFn>(::dlsym(library, "QMIDEngine_GetMode"));
  const auto stop = reinterpret_cast<CallFn>(::dlsym(library, "QMIDEngine_Stop"));
  ASSERT_TRUE(play && getMode && stop);

  ASSERT_EQ(play(window, server.url("/song.mid").c_str(), 0x4321), QMID_LOADING);
  QWinMessage message;
  ASSERT_TRUE(nextUrlLoaded(message));
  EXPECT_EQ(message.wParam, wParamFor(0x4321, kLoaded));
  EXPECT_EQ(message.lParam, MCI_MODE_PLAY);
  EXPECT_EQ(getMode(), MCI_MODE_PLAY);
  EXPECT_EQ(stop(), 1);
  EXPECT_EQ(getMode(), MCI_MODE_NOT_READY);
  // Left loaded: a library with threads of its own is not unloaded in a running process.
}

}  // namespace
