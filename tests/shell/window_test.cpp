// The real program driven through WebDriver: its page, the embedded files over the scheme, the
// page<->native channel with the access check and the native commands, events, window behaviour.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace quelto::testing {
namespace {

using nlohmann::json;

class Program : public ::testing::Test {
 protected:
  Home home;
  Session session{home.environment()};

  json error(const std::string& text) { return {{"err", text}}; }
};

TEST_F(Program, ShowsTheEntryPageFromTheEmbeddedFiles) {
  EXPECT_EQ(session.run("done(location.href)"), "quelto://localhost/index.html");
  // The page may answer before the window is mapped.
  std::optional<WindowInfo> window;
  ASSERT_TRUE(eventually([&] { return (window = visible_window("Quelto Drive")).has_value(); }));
  EXPECT_EQ(window->width, 1100);
  EXPECT_EQ(window->height, 720);

  // Every request gets an answer: the root and unknown paths fall back to the entry page.
  json answers = session.run(R"(
    const get = async p => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), await r.text()]; };
    Promise.all(['/index.html', '/', '/assets/missing.js', '/favicon.svg'].map(get)).then(done);
  )");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0][0], 200);
  EXPECT_NE(answers[0][1].get<std::string>().find("text/html"), std::string::npos);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  EXPECT_EQ(answers[3][0], 200);
  EXPECT_NE(answers[3][1].get<std::string>().find("image/svg+xml"), std::string::npos);
}

TEST_F(Program, NeverLoadsAnotherOrigin) {
  // A page is there to be loaded: a window that went to it would ask for it within moments.
  shell::testing::LoopbackServer elsewhere([](httplib::Server& server) {
    server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<p>elsewhere</p>", "text/html");
    });
  });
  session.run("location.href = " + json(elsewhere.url("/elsewhere")).dump() + "; done(null);");
  EXPECT_FALSE(eventually([&] { return !elsewhere.seen().empty(); }, 3s)) << "the window asked for the page";
  EXPECT_EQ(session.run("done(location.href)"), "quelto://localhost/index.html");
}

TEST_F(Program, NativeCommandsAnswerThroughTheChannel) {
  std::string folder = (home.path() / "synced").string();
  json settings = {{"enabled", true}, {"folder", folder}, {"api_base", "http://127.0.0.1:9"}, {"token", "t"}};
  json settings_with_extra = settings;
  settings_with_extra["colour"] = "green";
  json no_api_base = settings;
  no_api_base.erase("api_base");

  struct Case {
    std::string cmd;
    json args;
    std::function<void(const json&)> check;
  } cases[] = {
      {"Sync_status", json::object(),
       [&](const json& r) { EXPECT_EQ(r, error("Command Sync_status not found")); }},
      {"sync_status ", json::object(),
       [&](const json& r) { EXPECT_EQ(r, error("Command sync_status  not found")); }},
      {"sync-status", json::object(),
       [&](const json& r) { EXPECT_EQ(r, error("Command sync-status not found")); }},
      {"sync_start", json::object(),
       [&](const json& r) {
         EXPECT_EQ(r, error("invalid args `settings` for command `sync_start`: command sync_start missing "
                            "required key settings"));
       }},
      {"sync_start",
       {{"settings", no_api_base}},
       [&](const json& r) {
         EXPECT_EQ(r, error("invalid args `settings` for command `sync_start`: missing field `api_base`"));
       }},
      {"sync_status", {{"anything", 1}}, [&](const json& r) { EXPECT_EQ(r["ok"]["running"], false); }},
      {"sync_default_folder", json::object(),
       [&](const json& r) { EXPECT_EQ(r["ok"], (home.path() / "Quelto Drive").string()); }},
      {"sync_start",
       {{"settings", settings_with_extra}, {"other", 2}},
       [&](const json& r) {
         EXPECT_EQ(r["ok"]["running"], true);
         EXPECT_EQ(r["ok"]["folder"], folder);
       }},
      {"sync_start",
       {{"settings", settings}},
       [&](const json& r) { EXPECT_EQ(r, error("Sync già attivo")); }},
      {"sync_status", json::object(), [&](const json& r) { EXPECT_EQ(r["ok"]["running"], true); }},
      {"sync_stop", json::object(), [&](const json& r) { EXPECT_EQ(r["ok"]["running"], false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    c.check(session.invoke(c.cmd, c.args));
  }
}

TEST_F(Program, FacilityCallsPassTheAccessCheckFirst) {
  struct Case {
    std::string cmd;
    json args;
    std::string error;  // empty: allowed
  } cases[] = {
      {"plugin:opener|open_path", {{"path", "/tmp"}}, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:fs|write_file", {{"path", "/tmp/x"}}, "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:log|log", {{"message", "x"}}, "Command plugin:log|log not allowed by ACL"},
      {"plugin:nothing", json::object(), "Command plugin:nothing not allowed by ACL"},
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       "Not allowed to open url file:///etc/passwd"},
      // Process launching opens addresses under the opener's rules, and runs nothing else.
      {"plugin:shell|open", {{"path", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {"plugin:shell|open",
       {{"path", "https://example.test/"}, {"with", "/bin/sh"}},
       "open: the program to open with cannot be chosen"},
      {"plugin:shell|open", {{"url", "https://example.test/"}}, "open: missing field `path`"},
      {"plugin:shell|execute", {{"program", "sh"}}, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:store|load", {{"path", "quelto-drive.json"}}, ""},
      {"plugin:event|listen", {{"event", "sync:status"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    json answer = session.invoke(c.cmd, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.contains("ok")) << answer;
    } else {
      EXPECT_EQ(answer, error(c.error));
    }
  }
  // Allowed by the table, but a path the user never picked cannot be read.
  json read = session.invoke("plugin:fs|read_file", {{"path", "/etc/hostname"}});
  EXPECT_TRUE(read.contains("err")) << read;
}

TEST_F(Program, CloseHidesAndTheTrayBringsTheSamePageBack) {
  // The session may be ready before the window is mapped.
  std::optional<WindowInfo> window;
  ASSERT_TRUE(eventually([&] { return (window = visible_window("Quelto Drive")).has_value(); }));
  // Page state that a reload would lose, and a listener for the tray's upload request.
  session.run(R"(
    window.marker = 42; window.uploads = [];
    window.__quelto_bridge = { emit: (id, name, payload) => window.uploads.push([name, payload]) };
  )" + std::string(kCallNative) +
              "callNative('plugin:event|listen', {event: 'tray:upload'}).then(done);");

  request_close(window->id);
  ASSERT_TRUE(eventually([&] { return !visible_window("Quelto Drive"); }));
  auto menu = TrayMenu::find(session.program_pid());
  ASSERT_TRUE(menu);
  menu->choose("Apri Quelto Drive");
  ASSERT_TRUE(eventually([&] { return visible_window("Quelto Drive").has_value(); }));
  EXPECT_EQ(session.run("done(window.marker)"), 42);
  EXPECT_EQ(session.run("done(window.uploads.length)"), 0);

  request_close(visible_window("Quelto Drive")->id);
  ASSERT_TRUE(eventually([&] { return !visible_window("Quelto Drive"); }));
  menu->choose("Carica file\u2026");
  ASSERT_TRUE(eventually([&] { return visible_window("Quelto Drive").has_value(); }));
  ASSERT_TRUE(eventually([&] { return session.run("done(window.uploads.length)") == 1; }));
  EXPECT_EQ(session.run("done(window.uploads)"), json::parse(R"([["tray:upload", null]])"));
}

// A large answer, as a folder's listing is, arrives whole call after call. Answers made as
// script values in a context of the program's own were read by WebKit through another virtual
// machine: the program crashed, or an answer came back empty, within a few such calls.
TEST_F(Program, LargeAnswersArriveWholeCallAfterCall) {
  json store = session.invoke("plugin:store|load", {{"path", "listing.json"}});
  ASSERT_TRUE(store.contains("ok")) << store;
  const std::string key = "{rid: " + store["ok"].dump() + ", key: 'listing'}";
  json kept = session.run(std::string(kCallNative) + R"(
    const files = Array.from({ length: 10000 }, (_, i) => ({ id: 'f' + i, name: 'documento-' + i + '.txt', size: i }));
    callNative('plugin:store|set', Object.assign()" +
                          key + R"(, { value: { files, text: 'x'.repeat(3 << 20) } }))
      .then(done);)");
  ASSERT_EQ(kept, json({{"ok", nullptr}}));
  const json whole =
      json::parse(R"([10000, {"id": "f9999", "name": "documento-9999.txt", "size": 9999}, 3145728])");
  for (int call = 0; call < 60; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    json got = session.run(std::string(kCallNative) + "callNative('plugin:store|get', " + key +
                           R"().then((answer) => {
      const value = answer.ok && answer.ok[0];
      done(value ? [value.files.length, value.files[9999], value.text.length] : answer);
    });)");
    ASSERT_EQ(got, whole);
  }
}

TEST_F(Program, HttpRequestsAreCheckedThenAnsweredFromAWorker) {
  EXPECT_EQ(session.invoke("plugin:http|fetch", {{"method", "GET"},
                                                 {"url", "https://elsewhere.test/api/drive/files"},
                                                 {"headers", json::array()},
                                                 {"body", nullptr}}),
            error("url not allowed on the configured scope: https://elsewhere.test/api/drive/files"));
  json rid = session.invoke("plugin:http|fetch", {{"method", "GET"},
                                                  {"url", std::string(QUELTO_SERVICE_ORIGIN) + "/api/x"},
                                                  {"headers", json::array()},
                                                  {"body", nullptr}});
  ASSERT_TRUE(rid["ok"].is_number()) << rid;
  // Whether or not a service listens there, the blocking send is answered once, from its worker.
  json sent = session.invoke("plugin:http|fetch_send", {{"rid", rid["ok"]}});
  EXPECT_TRUE(sent.contains("ok") != sent.contains("err")) << sent;
}

// A session's end while a file comes down: the download is finished and recorded before the
// program ends, as with "Esci", instead of being cut off with the process.
TEST(Ending, ADownloadUnderWayIsFinishedFirst) {
  Home home;
  const std::string content(16 * 1024, 'q');
  std::atomic<bool> sending{false};
  std::string download_url;
  shell::testing::LoopbackServer service([&](httplib::Server& server) {
    const std::string record =
        R"("uid": "f1", "name": "lento.bin", "type": "file", "size": "16384", "version": 1,
                                  "updatedAt": "2026-12-01T10:00:00.000Z")";
    server.Get("/api/drive/files", [record](const httplib::Request&, httplib::Response& response) {
      response.set_content("{\"files\": [{" + record + "}]}", "application/json");
    });
    server.Get("/api/drive/files/f1", [&, record](const httplib::Request&, httplib::Response& response) {
      response.set_content("{" + record + ", \"downloadUrl\": " + json(download_url).dump() + "}",
                           "application/json");
    });
    // 2 KiB every 100 ms: the whole file takes most of a second.
    server.Get("/content/f1", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          content.size(), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
            sending = true;
            std::this_thread::sleep_for(100ms);
            return sink.write(content.data() + offset, std::min<size_t>(2048, content.size() - offset));
          });
    });
  });
  download_url = service.url("/content/f1");
  Session session(home.environment());
  const auto folder = home.path() / "synced";
  json started = session.invoke(
      "sync_start",
      {{"settings",
        {{"enabled", true}, {"folder", folder.string()}, {"api_base", service.url("")}, {"token", "t"}}}});
  ASSERT_EQ(started["ok"]["running"], true) << started;
  ASSERT_TRUE(eventually([&] { return sending.load(); }));
  const pid_t program = session.program_pid();
  kill(program, SIGTERM);
  // Ended: gone, or waiting for the driver to collect its status.
  ASSERT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  }));
  std::ifstream file(folder / "lento.bin", std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(file), {});
  EXPECT_EQ(written.size(), content.size());
  EXPECT_TRUE(written == content);
}

// Nothing in the interface notifies; the channel reaches the facility all the same, and its
// notices reach the desktop's notification service on the session bus.
TEST_F(Program, NotificationsGoToTheDesktopsNotificationService) {
  const std::string no_meaning = " has no meaning on a Linux desktop";
  struct Case {
    std::string command;
    json args;
    json answer;
  } cases[] = {
      {"is_permission_granted", json::object(), {{"ok", true}}},
      {"request_permission", json::object(), {{"ok", "granted"}}},
      {"permission_state", json::object(), {{"ok", "granted"}}},
      {"check_permissions", json::object(), {{"ok", "granted"}}},
      {"notify", {{"options", {{"body", "senza titolo"}}}}, error("notify: missing field `title`")},
      {"notify", {{"options", {{"title", "x"}, {"body", 3}}}}, error("notify: `body` is not a text")},
      {"create_channel", {{"id", "c"}}, error("Command plugin:notification|create_channel" + no_meaning)},
      {"get_pending", json::object(), error("Command plugin:notification|get_pending" + no_meaning)},
      {"register_action_types", json::object(),
       error("Command plugin:notification|register_action_types" + no_meaning)},
      {"notify",
       {{"options", {{"title", "Sincronizzazione"}, {"body", "3 file caricati"}}}},
       {{"ok", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(session.invoke("plugin:notification|" + c.command, c.args), c.answer);
  }
  // The service keeps what it showed once it is closed.
  shell_output("dunstctl close-all");
  json history;
  ASSERT_TRUE(eventually([&] {
    history = json::parse(shell_output("dunstctl history"), nullptr, false);
    return history.is_object() && !history["data"][0].empty();
  })) << history;
  ASSERT_EQ(history["data"][0].size(), 1u) << history;
  const json& shown = history["data"][0][0];
  EXPECT_EQ(shown["appname"]["data"], "Quelto Drive");
  EXPECT_EQ(shown["summary"]["data"], "Sincronizzazione");
  EXPECT_EQ(shown["body"]["data"], "3 file caricati");
}

// Links the page leaves to the browser, the opener's open_url and process launching's open
// reach the default handler.
TEST(Links, GoToTheSystemsDefaultHandler) {
  Home home;
  auto opened = home.path() / "opened.txt";
  std::filesystem::create_directories(home.path() / "data/applications");
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "data/applications/recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo \"$1\" >> " << opened.string()
      << "' sh %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(home.path() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n";
  Session session(home.environment());
  auto lines = [&] {
    std::ifstream in(opened);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };

  EXPECT_EQ(session.invoke("plugin:opener|open_url", {{"url", "https://example.test/file?id=1"}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return lines().size() == 1; }));
  // A new-window link goes out too; the page itself stays.
  session.run(R"(
    const a = document.createElement('a'); a.id = 'external'; a.textContent = 'sign up';
    a.href = 'https://example.test/signup'; a.target = '_blank';
    a.style = 'position: fixed; top: 0; left: 0; z-index: 9999';
    document.body.appendChild(a); done(null);
  )");
  session.click("#external");
  ASSERT_TRUE(eventually([&] { return lines().size() == 2; }));
  EXPECT_EQ(session.invoke("plugin:shell|open", {{"path", "https://example.test/shell"}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return lines().size() == 3; }));
  EXPECT_EQ(lines(), (std::vector<std::string>{"https://example.test/file?id=1",
                                               "https://example.test/signup", "https://example.test/shell"}));
  EXPECT_EQ(session.run("done(location.href)"), "quelto://localhost/index.html");
}

}  // namespace
}  // namespace quelto::testing
