/*
 * Tests the fake drive over HTTP, first as a server inside the test process and then as the
 * executable started through a shell. The ServerTest fixture starts a server on a temporary data
 * folder, makes an account and a device token, and sends requests with a client on the loopback
 * address. Tests reach behind the HTTP layer through drive() and faults() to set up state, inject
 * faults and count requests per operation. The executable's fixture reads the port from the
 * printed output and ends the process with SIGTERM, so exit codes and restarts are covered too.
 */
#include "tirva/fakedrive/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "tirva/common/crypto.hpp"
#include "tirva/common/json.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

using common::Json;
using common::sha256_hex;

// A matching pair: the challenge is the unpadded base64url form of the verifier's SHA-256 hash, so
// one cannot be changed without the other.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Runs one server and one client per test. The small part and page sizes let a session of 6 bytes
// need two parts, and a snapshot of three folders two pages.
class ServerTest : public ::testing::Test {
  protected:
    ServerTest() {
        ServerOptions options;
        options.data_dir = dir_.path();
        options.drive.part_size = 4;
        options.drive.snapshot_page_size = 2;
        options.drive.organization_id = "org-1";
        options.drive.organization_name = "Acme";
        auto started = FakeDriveServer::start(options);
        if (!started) throw std::runtime_error(started.error());
        server_ = std::move(*started);
        server_->drive().add_user("ann@example.com", "secret");
        // The account has to exist before a token is issued for it. Going straight to the model
        // spares the other tests the sign-in routes, which have tests of their own.
        token_ = server_->drive().issue_token("ann@example.com", "test").value().token;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        // Sends small packets at once; waiting to combine them can delay each of these short
        // requests noticeably.
        client_->set_tcp_nodelay(true);
        client_->set_url_encode(false);  // the tests write their queries already encoded
    }

    // Takes the other headers by value and adds the token, so a call can pass its own headers in
    // place.
    httplib::Headers auth(httplib::Headers extra = {}) {
        extra.emplace("Authorization", "Bearer " + token_);
        return extra;
    }
    // The request must have got an answer: a result without a response has no body to read.
    static Json json_of(const httplib::Result& result) { return Json::parse(result->body); }
    // The default nullptr becomes JSON null, which puts the folder at the top level. The answer
    // wraps the node in an envelope, and just the inner object is returned.
    Json create_folder(const std::string& name, const Json& parent = nullptr) {
        auto res =
            client_->Post("/api/drive/nodes", auth(),
                          Json{{"name", name}, {"parentId", parent}}.dump(), "application/json");
        EXPECT_EQ(res->status, 201) << res->body;
        return json_of(res)["node"];
    }
    // The hash header is computed from the bytes, so it matches them by construction. Tests of a
    // wrong or absent hash have to post on their own. The query must be encoded already.
    httplib::Result upload(const std::string& query, const std::string& bytes, bool create_only) {
        httplib::Headers headers = auth({{"X-Zavik-Content-Hash", sha256_hex(bytes)}});
        if (create_only) headers.emplace("If-None-Match", "*");
        return client_->Post("/api/drive/upload?" + query, headers, bytes,
                             "application/octet-stream");
    }

    // Members are destroyed in reverse order: first the client, then the server, and last the
    // folder the server keeps its data in.
    tirva::testing::TempDir dir_;
    std::unique_ptr<FakeDriveServer> server_;
    std::string token_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServerTest, DriveRoutesNeedATokenOfASignedInDevice) {
    httplib::Client client("127.0.0.1", server_->port());
    EXPECT_EQ(client.Get("/api/drive/sync/snapshot")->status, 401);
    // A well-formed header with an unknown token is treated like no header at all.
    EXPECT_EQ(client.Get("/api/drive/sync/snapshot", {{"Authorization", "Bearer nope"}})->status,
              401);
    EXPECT_EQ(client.Get("/api/drive/sync/snapshot", auth())->status, 200);
}

TEST_F(ServerTest, PasswordSignInSetsTheCookieThatTheDeviceTokenRequestNeeds) {
    const std::string device_body = R"({"appVersion":"0.1.0","name":"laptop","platform":"macos"})";
    auto wrong =
        client_->Post("/api/auth/sign-in/email", R"({"email":"ann@example.com","password":"no"})",
                      "application/json");
    EXPECT_EQ(wrong->status, 401);
    // Refusals carry plain text, not JSON, so their bodies are compared as they are.
    EXPECT_EQ(wrong->body, "invalid email or password");

    auto signed_in =
        client_->Post("/api/auth/sign-in/email",
                      R"({"email":"ann@example.com","password":"secret"})", "application/json");
    ASSERT_EQ(signed_in->status, 200);
    std::string cookie = signed_in->get_header_value("Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("tirva_session=")) << cookie;
    // Set-Cookie also carries attributes after the first ';', while the Cookie request header
    // takes just the name and value.
    cookie = cookie.substr(0, cookie.find(';'));

    // The client does not keep cookies by itself, so this request goes without the session
    // although the sign-in above succeeded.
    EXPECT_EQ(client_->Post("/api/auth/device/token", device_body, "application/json")->status,
              401);
    // Another cookie comes first, so the server has to search the list and not just look at the
    // start of the header.
    auto token = client_->Post("/api/auth/device/token", {{"Cookie", "other=1; " + cookie}},
                               device_body, "application/json");
    ASSERT_EQ(token->status, 200) << token->body;
    Json answer = json_of(token);
    EXPECT_EQ(answer["organizationId"], "org-1");
    EXPECT_EQ(answer["organizationName"], "Acme");
    // These values differ from run to run, so their type is checked here and the token is tried
    // out on the next line.
    for (const char* key : {"deviceId", "token", "expiresAt"}) EXPECT_TRUE(answer[key].is_string());
    EXPECT_TRUE(server_->drive().token_valid(answer["token"].get<std::string>()));
}

TEST_F(ServerTest, BrowserSignInRedirectsWithACodeThatOnlyItsVerifierExchanges) {
    // Plays the browser's part: asks for a code and reads it from the redirect, which the client
    // does not follow. The pattern also requires the state to come back as "s+1", encoded as it
    // was sent, since the application compares it with its own.
    auto authorize = [&] {
        auto res = client_->Get(std::string("/desktop/authorize?code_challenge=") + kChallenge +
                                "&state=s+1&device_name=Tirva+Drive+Desktop&platform=macos");
        EXPECT_EQ(res->status, 302);
        std::smatch match;
        std::string location = res->get_header_value("Location");
        EXPECT_TRUE(std::regex_match(
            location, match,
            std::regex(R"(tirva://drive-auth\?code=([A-Za-z0-9_-]{43})&state=s\+1)")))
            << location;
        return match[1].str();
    };
    auto exchange = [&](const std::string& code, const std::string& verifier) {
        return client_->Post(
            "/api/auth/device/token/exchange",
            Json{{"appVersion", "0.1.0"}, {"code", code}, {"code_verifier", verifier}}.dump(),
            "application/json");
    };
    // A failed exchange uses its code up, so the successful one below starts with a new
    // authorization.
    EXPECT_EQ(exchange(authorize(), "wrong-verifier")->status, 401);
    std::string code = authorize();
    auto token = exchange(code, kVerifier);
    ASSERT_EQ(token->status, 200) << token->body;
    EXPECT_TRUE(server_->drive().token_valid(json_of(token)["token"].get<std::string>()));
    EXPECT_EQ(exchange(code, kVerifier)->status, 401);
    EXPECT_EQ(client_->Get("/desktop/authorize?code_challenge=x&state=s")->status, 400);
}

TEST_F(ServerTest, NodeRoutesAnswerNodeEnvelopes) {
    Json docs = create_folder("Docs");
    // The id is passed as a JSON value and goes into parentId unchanged.
    Json sub = create_folder("Sub", docs["id"]);
    EXPECT_EQ(sub["parentId"], docs["id"]);
    EXPECT_EQ(client_
                  ->Post("/api/drive/nodes", auth(), R"({"name":"Docs","parentId":null})",
                         "application/json")
                  ->status,
              409);

    std::string path = "/api/drive/nodes/" + sub["id"].get<std::string>();
    auto renamed = client_->Patch(path, auth(), R"({"name":"Renamed"})", "application/json");
    EXPECT_EQ(json_of(renamed)["node"]["name"], "Renamed");
    auto moved = client_->Patch(path, auth(), R"({"parentId":null})", "application/json");
    EXPECT_TRUE(json_of(moved)["node"]["parentId"].is_null());
    // One request may rename or move, not both, so a body with both keys is refused.
    EXPECT_EQ(
        client_->Patch(path, auth(), R"({"name":"x","parentId":null})", "application/json")->status,
        400);
    EXPECT_EQ(client_->Patch(path, auth(), "not json", "application/json")->status, 400);

    EXPECT_EQ(client_->Delete(path, auth())->status, 204);
    auto gone = client_->Delete(path, auth());
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->body, "node not found");
    // A body naming "name" counts as a rename, any other as a move.
    EXPECT_EQ(server_->faults().request_count("rename_node"), 2u);
    // Two each, refused requests included: the renames are "Renamed" and the body with both keys,
    // the moves are the one to null and the body that is not JSON.
    EXPECT_EQ(server_->faults().request_count("move_node"), 2u);
}

// Bodies are filed as they arrive: a body of many pieces is stored whole, and one whose hash
// is not the claimed one is refused and changes nothing.
TEST_F(ServerTest, StreamedBodiesAreStoredWholeAndCheckedAgainstTheirHash) {
    // The 7 extra bytes keep the length from being a multiple of a power-of-two buffer, so the
    // last piece is a short one.
    std::string large(5 * 1024 * 1024 + 7, '\0');
    // The pattern repeats every 251 bytes, which does not line up with buffers of a power of two,
    // so swapped or repeated pieces change the content. Byte 0 is 0, for example, while byte 4096
    // is 80 * 31 % 251 = 221.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
    auto created = upload("name=large.bin", large, true);
    ASSERT_EQ(created->status, 201) << created->body;
    const Json node = json_of(created)["node"];
    const std::string content_path =
        "/api/drive/nodes/" + node["id"].get<std::string>() + "/content";
    auto read = client_->Get(content_path, auth());
    ASSERT_EQ(read->status, 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of 5 MiB on a failure.
    EXPECT_TRUE(read->body == large);

    // The hash can be judged only after the last byte, when the body has already been received, so
    // this shows that received bytes do not become a node by themselves.
    auto wrong_upload = client_->Post("/api/drive/upload?name=other.bin",
                                      auth({{"X-Zavik-Content-Hash", sha256_hex("claimed")}}),
                                      large, "application/octet-stream");
    EXPECT_EQ(wrong_upload->status, 422);
    EXPECT_EQ(wrong_upload->body, "content hash mismatch");
    auto wrong_overwrite =
        client_->Put(content_path, auth({{"X-Zavik-Content-Hash", sha256_hex("claimed")}}),
                     "new content", "application/octet-stream");
    EXPECT_EQ(wrong_overwrite->status, 422);
    // The refused overwrite must leave the old bytes in place, and the refused upload must not
    // have made other.bin.
    EXPECT_TRUE(client_->Get(content_path, auth())->body == large);
    EXPECT_FALSE(server_->drive().node_at("other.bin"));
}

TEST_F(ServerTest, UploadsAndDownloadsCarryEtagAndContentHash) {
    // '+' in the query stands for a space, as the name below shows. "root" is accepted as the
    // parent although no node was created with that id.
    auto created = upload("name=My+File.txt&parentId=root", "hello world", true);
    ASSERT_EQ(created->status, 201) << created->body;
    Json node = json_of(created)["node"];
    EXPECT_EQ(node["name"], "My File.txt");
    EXPECT_EQ(json_of(created)["overwritten"], false);
    EXPECT_EQ(upload("name=My+File.txt&parentId=root", "again", true)->status, 412);
    // The hash header is required: without it the upload is refused as a bad request, not stored
    // unchecked.
    auto missing_hash =
        client_->Post("/api/drive/upload?name=x", auth(), "x", "application/octet-stream");
    EXPECT_EQ(missing_hash->status, 400);

    std::string content_path = "/api/drive/nodes/" + node["id"].get<std::string>() + "/content";
    auto whole = client_->Get(content_path, auth());
    ASSERT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "hello world");
    // The header wraps the etag in double quotes while the JSON holds it bare. If-Match below is
    // sent with the quotes as well.
    EXPECT_EQ(whole->get_header_value("ETag"), "\"" + node["etag"].get<std::string>() + "\"");
    EXPECT_EQ(whole->get_header_value("X-Zavik-Content-Hash"), sha256_hex("hello world"));

    // The end of the range is cut to the content: of 11 bytes the last offset is 10, so 6-99
    // becomes 6-10 and gives the 5 bytes of "world".
    auto part = client_->Get(content_path, auth({{"Range", "bytes=6-99"}}));
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "world");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 6-10/11");
    // A refusal keeps its whole text, whatever range was asked for.
    auto unsatisfiable = client_->Get(content_path, auth({{"Range", "bytes=11-20"}}));
    // Offset 11 is the first one past the end, so no byte of the range exists.
    EXPECT_EQ(unsatisfiable->status, 416);
    EXPECT_EQ(unsatisfiable->body, "range not satisfiable");
    // Counted as well as read, because reading a header gives one value even when it was sent
    // twice.
    EXPECT_EQ(unsatisfiable->get_header_value_count("Content-Range"), 1u);
    EXPECT_EQ(unsatisfiable->get_header_value("Content-Range"), "bytes */11");
    auto missing = client_->Get("/api/drive/nodes/nope/content", auth({{"Range", "bytes=0-1"}}));
    EXPECT_EQ(missing->status, 404);
    // With the range applied to the refusal the body would be "no", the first two bytes, instead
    // of the whole text.
    EXPECT_EQ(missing->body, "node not found");

    auto stale = client_->Put(
        content_path, auth({{"X-Zavik-Content-Hash", sha256_hex("v2")}, {"If-Match", "\"old\""}}),
        "v2", "application/octet-stream");
    EXPECT_EQ(stale->status, 412);
    auto fresh = client_->Put(content_path,
                              auth({{"X-Zavik-Content-Hash", sha256_hex("v2")},
                                    {"If-Match", "\"" + node["etag"].get<std::string>() + "\""}}),
                              "v2", "application/octet-stream");
    ASSERT_EQ(fresh->status, 200) << fresh->body;
    // The etag changes with the content, so the value that passed If-Match here would fail with
    // 412 a second time.
    EXPECT_NE(json_of(fresh)["node"]["etag"], node["etag"]);
    EXPECT_EQ(client_->Get(content_path, auth())->body, "v2");
}

TEST_F(ServerTest, SessionUploadCompletesOnlyWithTheHashOfTheAssembledBytes) {
    auto created = client_->Post(
        "/api/drive/uploads", auth(),
        R"({"mimeType":null,"name":"big.bin","overwrite":false,"parentId":null,"sizeBytes":6})",
        "application/json");
    ASSERT_EQ(created->status, 201) << created->body;
    Json session = json_of(created);
    // 6 bytes in parts of 4 give a part of 4 and a part of 2, which is why part 3 is refused
    // below.
    EXPECT_EQ(session["partSize"], 4);
    std::string base = "/api/drive/uploads/" + session["uploadId"].get<std::string>();

    // The last part goes first. `received` lists what the session holds, sorted by number, so a
    // client can see what is still to be sent.
    EXPECT_EQ(json_of(client_->Put(base + "/parts/2", auth(), "ef",
                                   "application/octet-stream"))["received"],
              Json::array({2}));
    EXPECT_EQ(json_of(client_->Put(base + "/parts/1", auth(), "abcd",
                                   "application/octet-stream"))["received"],
              Json::array({1, 2}));
    EXPECT_EQ(client_->Put(base + "/parts/3", auth(), "x", "application/octet-stream")->status,
              400);

    // "abcdeX" has the same length as the stored bytes, so the refusal can come from the hash
    // alone. The session stays open for the correct request that follows.
    auto wrong = client_->Post(base + "/complete",
                               auth({{"X-Zavik-Content-Hash", sha256_hex("abcdeX")}}), "", "");
    EXPECT_EQ(wrong->status, 422);
    auto done = client_->Post(base + "/complete",
                              auth({{"X-Zavik-Content-Hash", sha256_hex("abcdef")}}), "", "");
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(json_of(done)["node"]["sizeBytes"], 6);
    EXPECT_EQ(json_of(done)["overwritten"], false);
    // Completing ends the session, so there is nothing left to abort.
    EXPECT_EQ(client_->Delete(base, auth())->status, 404);
}

TEST_F(ServerTest, ChangeFeedAndSnapshotPageOverHttp) {
    // Three folders make changes 1 to 3, so a limit of 2 leaves one for a second page.
    for (const char* name : {"a", "b", "c"}) create_folder(name);
    auto page = client_->Get("/api/drive/sync/changes?cursor=0&limit=2", auth());
    Json first = json_of(page);
    EXPECT_EQ(first["changes"].size(), 2u);
    EXPECT_EQ(first["nextCursor"], 2);
    EXPECT_EQ(first["hasMore"], true);
    EXPECT_EQ(first["latest"], 3);
    EXPECT_EQ(first["changes"][0]["op"], "upsert");
    EXPECT_EQ(first["changes"][0]["path"], "a");
    EXPECT_EQ(client_->Get("/api/drive/sync/changes?cursor=-1&limit=2", auth())->status, 400);

    // Given no number, the expiry goes far enough to drop change 3 as well, so cursor 2 is
    // answered with 410. The snapshot still works after that, which is how a client finds its way
    // back.
    server_->drive().expire_cursors(std::nullopt);
    EXPECT_EQ(client_->Get("/api/drive/sync/changes?cursor=2&limit=500", auth())->status, 410);

    std::size_t items = 0;
    std::string query;
    for (int pages = 0;; ++pages) {
        // Three items at two per page need two rounds. The bound turns a page token that never
        // runs out into a failure instead of an endless loop.
        ASSERT_LT(pages, 5);
        Json snapshot = json_of(client_->Get("/api/drive/sync/snapshot" + query, auth()));
        EXPECT_EQ(snapshot["cursor"], 3);
        items += snapshot["items"].size();
        // The last page leaves the key out altogether, so its presence is what tells that more
        // pages follow.
        if (!snapshot.contains("nextPageToken")) break;
        query = "?pageToken=" + snapshot["nextPageToken"].get<std::string>();
    }
    EXPECT_EQ(items, 3u);
}

TEST_F(ServerTest, InjectedFaultsHitTheirOperation) {
    auto created = upload("name=f.txt", "0123456789", false);
    std::string content_path =
        "/api/drive/nodes/" + json_of(created)["node"]["id"].get<std::string>() + "/content";
    FaultPlan& faults = server_->faults();

    faults.add({.operation = "get_changes", .status = 503, .times = 1});
    // With no `times` the fault stays until it is cleared, unlike the one above, which is used up
    // by the first request and lets the second through.
    faults.add({.operation = "get_snapshot", .status = 429});
    EXPECT_EQ(client_->Get("/api/drive/sync/changes?cursor=0&limit=5", auth())->status, 503);
    EXPECT_EQ(client_->Get("/api/drive/sync/changes?cursor=0&limit=5", auth())->status, 200);
    auto limited = client_->Get("/api/drive/sync/snapshot", auth());
    EXPECT_EQ(limited->status, 429);
    // A rate-limit answer also tells the client how many seconds to wait.
    EXPECT_EQ(limited->get_header_value("Retry-After"), "1");
    faults.clear();

    faults.add({.operation = "download_content", .kind = FaultKind::OmitEtag, .times = 1});
    EXPECT_FALSE(client_->Get(content_path, auth())->has_header("ETag"));
    faults.add({.operation = "download_content", .kind = FaultKind::WrongHash, .times = 1});
    // The bytes are right and just the hash header is false, so a client notices this fault only
    // when it hashes what it received.
    auto wrong = client_->Get(content_path, auth());
    EXPECT_EQ(wrong->body, "0123456789");
    EXPECT_NE(wrong->get_header_value("X-Zavik-Content-Hash"), sha256_hex("0123456789"));
    faults.add({.operation = "download_content", .kind = FaultKind::CutBody, .times = 1});
    // The client gives no response at all when the body ends early, so there is no status to
    // check.
    EXPECT_FALSE(client_->Get(content_path, auth())) << "the connection closes mid-body";
    faults.add({.operation = "get_snapshot", .kind = FaultKind::CutBody, .times = 1});
    EXPECT_FALSE(client_->Get("/api/drive/sync/snapshot", auth()));
    // The pattern "*" covers the download and `times` sets no limit, so it is the rate of 0 that
    // keeps this fault from striking.
    faults.add({.operation = "*", .status = 500, .rate = 0.0});
    EXPECT_EQ(client_->Get(content_path, auth())->body, "0123456789");

    // Requests struck by a fault count too: three faulty downloads and the normal one make 4, and
    // the 503 and the 200 make 2.
    EXPECT_EQ(faults.request_count("download_content"), 4u);
    EXPECT_EQ(faults.request_count("get_changes"), 2u);
}

// Delayed requests must not hold up a test that is done with them: clearing the faults or stopping
// the server has to wake the waiting request, which is then answered as usual.
TEST_F(ServerTest, ClearingTheFaultsOrStoppingEndsADelayInProgress) {
    FaultPlan& faults = server_->faults();
    // Adds the delay, sends a request from another thread and returns once the server has counted
    // it. The caller can then clear or stop while the request is waiting.
    auto delayed_snapshot = [&] {
        faults.add({.operation = "get_snapshot",
                    .kind = FaultKind::Delay,
                    .delay = std::chrono::seconds(20)});
        std::uint64_t seen = faults.request_count("get_snapshot");
        // Uses a client of its own because it needs its own timeout and runs beside the test's
        // thread. A request that fails gives -1, so a delay that is not ended shows after 5
        // seconds and not after 20.
        auto status = std::async(std::launch::async, [this] {
            httplib::Client client("127.0.0.1", server_->port());
            client.set_read_timeout(std::chrono::seconds(5));  // only against a hang
            auto res = client.Get("/api/drive/sync/snapshot", auth());
            return res ? res->status : -1;
        });
        // Relies on the count going up when a request arrives, before its delay is served. Without
        // this wait the clear could come before the request, and the test would pass without a
        // delay to end.
        while (faults.request_count("get_snapshot") == seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status;
    };

    auto cleared = delayed_snapshot();
    faults.clear();
    EXPECT_EQ(cleared.get(), 200);

    // The earlier clear removed the fault, so the lambda adds it again. The waiting request must
    // still get its full answer while the server shuts down.
    auto stopped = delayed_snapshot();
    server_->stop();
    EXPECT_EQ(stopped.get(), 200);
}

TEST_F(ServerTest, ControlApiSeedsActsAsAnotherClientAndReadsTheTree) {
    // Control requests go without a token; the data they change is seen by the token's device as
    // the work of another client.
    auto post = [&](const std::string& path, const Json& body) {
        return client_->Post("/__control/" + path, body.dump(), "application/json");
    };
    // An entry without a kind is a file, given by its content or by a size to generate. Media is
    // not listed, as missing parents are made along the way.
    auto seeded = post("seed", {{"entries",
                                 {{{"path", "Docs"}, {"kind", "folder"}},
                                  {{"path", "Docs/a.txt"}, {"content", "A"}},
                                  {{"path", "Media/big.bin"}, {"size", 100000}}}}});
    ASSERT_EQ(seeded->status, 200) << seeded->body;
    // a.txt becomes Docs/b.txt and then Media/b.txt, which leaves Docs empty. The write to
    // Media/b.txt below therefore replaces a file that still holds "A".
    EXPECT_EQ(post("rename", {{"path", "Docs/a.txt"}, {"name", "b.txt"}})->status, 200);
    EXPECT_EQ(post("move", {{"path", "Docs/b.txt"}, {"parent", "Media"}})->status, 200);
    // A write answers the file it replaced, a delete every node it removed.
    Json edited = json_of(post("files", {{"path", "Media/b.txt"}, {"content", "edited"}}));
    EXPECT_EQ(edited["node"]["contentHash"], sha256_hex("edited"));
    EXPECT_EQ(edited["replaced"]["contentHash"], sha256_hex("A"));
    EXPECT_EQ(edited["replaced"]["id"], edited["node"]["id"]);
    // `replaced` is present but null when the path was free, so callers can tell a new file from
    // an edit.
    EXPECT_TRUE(
        json_of(post("files", {{"path", "Docs/new.txt"}, {"content", "n"}}))["replaced"].is_null());
    Json removed = json_of(post("delete", {{"path", "Docs"}}))["removed"];
    ASSERT_EQ(removed.size(), 2u) << removed;
    // The contents come before their folder, each with the path it had before the removal.
    EXPECT_EQ(removed[0]["path"], "Docs/new.txt");
    EXPECT_EQ(removed[0]["contentHash"], sha256_hex("n"));
    EXPECT_EQ(removed[1]["path"], "Docs");
    EXPECT_EQ(post("delete", {{"path", "Docs"}})->status, 404);
    EXPECT_EQ(post("folders", {{"path", "New/Deeper"}})->status, 200);

    Json tree = json_of(client_->Get("/__control/tree"));
    std::vector<std::string> paths;
    for (const auto& node : tree["nodes"]) paths.push_back(node["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"Media", "Media/b.txt", "Media/big.bin", "New",
                                               "New/Deeper"}));
    EXPECT_EQ(tree["nodes"][1]["contentHash"], sha256_hex("edited"));
    EXPECT_EQ(tree["nodes"][2]["sizeBytes"], 100000);

    // The answer gives the horizon now in force. Cursor 1 lies behind it, so the device gets 410.
    EXPECT_EQ(json_of(post("expire-cursors", {{"upTo", 2}}))["horizon"], 2);
    EXPECT_EQ(client_->Get("/api/drive/sync/changes?cursor=1&limit=5", auth())->status, 410);

    EXPECT_EQ(
        post("faults", {{"operation", "upload"}, {"kind", "status"}, {"status", 507}})->status,
        204);
    // The fault has no `times`, so it would strike later uploads too; the same upload succeeds
    // below once the faults are deleted.
    EXPECT_EQ(upload("name=x", "x", false)->status, 507);
    EXPECT_EQ(post("faults", {{"kind", "melt"}})->status, 400);
    // 4294967296 is 2 to the power of 32, which would become 0 when cut to 32 bits. Values that do
    // not fit are refused, so that a huge delay or count does not turn into none; the next line
    // does the same for `times`.
    EXPECT_EQ(post("faults", {{"kind", "delay"}, {"delayMs", 4294967296}})->status, 400);
    EXPECT_EQ(post("faults", {{"kind", "status"}, {"times", 4294967296}})->status, 400);
    // One kind is not a string and the other is a string that names no kind; both must end in a
    // 400.
    for (const Json& kind : {Json(5), Json("link")}) {
        EXPECT_EQ(post("seed", {{"entries", {{{"path", "x"}, {"kind", kind}}}}})->status, 400)
            << kind;
    }
    EXPECT_EQ(client_->Delete("/__control/faults")->status, 204);
    EXPECT_EQ(upload("name=x", "x", false)->status, 201);
    // The upload refused by the fault and the one that succeeded. Files written through the
    // control routes are not counted as uploads.
    EXPECT_EQ(json_of(client_->Get("/__control/requests"))["upload"], 2);

    Json token = json_of(post("tokens", {{"email", "ann@example.com"}}));
    EXPECT_TRUE(server_->drive().token_valid(token["token"].get<std::string>()));
    EXPECT_EQ(post("tokens", {{"email", "nobody@example.com"}})->status, 404);
}

TEST_F(ServerTest, APortInUseIsRefusedRatherThanShared) {
    tirva::testing::TempDir other_dir;
    ServerOptions options;
    // A data folder of its own makes sure the second server can fail on nothing but the port.
    options.data_dir = other_dir.path();
    options.port = server_->port();
    auto second = FakeDriveServer::start(options);
    ASSERT_FALSE(second) << "two servers would split the requests between them";
    EXPECT_EQ(second.error(), "cannot listen on 127.0.0.1:" + std::to_string(server_->port()));
}

TEST(FakeDriveServerLifetime, StopRightAfterStartEndsTheServingThread) {
    tirva::testing::TempDir dir;
    ServerOptions options;
    options.data_dir = dir.path();
    // Stopping before the serving thread has begun to listen used to leave it serving for ever.
    // The rounds run on a detached thread so that a hang fails this test instead of blocking.
    std::promise<std::string> outcome;
    // The future has to be taken before the promise is moved into the thread.
    auto finished = outcome.get_future();
    // The thread owns the promise and a copy of the options, so it refers to nothing on this
    // function's stack if it is still running when the test has failed.
    std::thread([options, outcome = std::move(outcome)]() mutable {
        for (int round = 0; round < 5; ++round) {
            auto server = FakeDriveServer::start(options);
            if (!server) return outcome.set_value(server.error());
            (*server)->stop();
        }
        outcome.set_value("");
    }).detach();
    // A fatal check, because get() on the next line would wait for ever if the rounds hang.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a stop right after start hangs";
    EXPECT_EQ(finished.get(), "");
}

// The tirva-fake-drive executable, run through the shell so that the test knows its pid.
class FakeDriveExecutable : public ::testing::Test {
  protected:
    // Ends the process when a failed ASSERT leaves a test before its own stop(). After a stop()
    // output_ is null, so nothing is closed twice.
    ~FakeDriveExecutable() override {
        if (output_) stop();
    }

    // Starts it with `extra` options and reads what it prints up to its "listening on" line.
    // Gives the port it listens on, or 0 when it ended without listening.
    int start(const std::string& extra = "") {
        // Port 0 lets the system choose a free port. The shell starts the program in the
        // background, prints its pid and waits for it, so the shell's exit status is the
        // program's; without the wait it would be that of echo. Error output joins the same pipe,
        // which lets tests look for messages in printed_.
        std::string command = std::string(TIRVA_FAKE_DRIVE_EXE) + " --port 0 --data " +
                              (dir_.path() / "data").string() +
                              " --user ann@example.com:secret --org org-1:Acme " + extra +
                              " 2>&1 & echo pid $!; wait $!";
        output_ = popen(command.c_str(), "r");
        if (!output_) return 0;
        printed_.clear();
        char line[512];
        while (fgets(line, sizeof line, output_)) {
            std::string text(line);
            printed_ += text;
            if (text.starts_with("pid ")) pid_ = std::stoi(text.substr(4));
            std::smatch match;
            // The whole line must match, newline included. Returning here leaves the pipe open and
            // the program running until stop().
            if (std::regex_match(text, match,
                                 std::regex(R"(listening on http://127\.0\.0\.1:(\d+)\n)"))) {
                return std::stoi(match[1]);
            }
        }
        pid_ = 0;  // it has ended, and its pid may be another process's by now
        return 0;
    }
    // Sends SIGTERM and gives the exit status.
    int stop() {
        // The check matters: kill with pid 0 would signal the whole process group, the test itself
        // among it.
        if (pid_ > 0) kill(pid_, SIGTERM);
        // Clears output_ before closing, so the destructor does not close it again. pclose waits
        // for the shell and so for the program, which means everything it does while ending is
        // finished afterwards. This also collects the exit status of a program that ended before
        // it listened.
        int status = pclose(std::exchange(output_, nullptr));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    tirva::testing::TempDir dir_;
    FILE* output_ = nullptr;
    int pid_ = 0;
    std::string printed_;
};

TEST_F(FakeDriveExecutable, PrintsTheAddressItListensOn) {
    int port = start();
    ASSERT_GT(port, 0) << printed_;
    httplib::Client client("127.0.0.1", port);
    auto signed_in =
        client.Post("/api/auth/sign-in/email", R"({"email":"ann@example.com","password":"secret"})",
                    "application/json");
    EXPECT_EQ(signed_in->status, 200);
    // SIGTERM is an orderly end: the program has to handle it and exit with 0, not die from the
    // signal.
    EXPECT_EQ(stop(), 0);
}

TEST_F(FakeDriveExecutable, TakesAccountsFromAUsersFileThatOnlyItsOwnerMayRead) {
    const auto users = dir_.path() / "users";
    // The password contains a colon itself, so the line must be split at the first one.
    std::ofstream(users) << "bob@example.com:pass:word\n";
    // Sets mode 0600 explicitly, as the mode of a new file depends on the umask of whoever runs
    // the test.
    std::filesystem::permissions(
        users, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int port = start("--users-file " + users.string());
    ASSERT_GT(port, 0) << printed_;
    {
        // Lives in its own block so that the client is gone before the server is stopped.
        httplib::Client client("127.0.0.1", port);
        auto signed_in = client.Post("/api/auth/sign-in/email",
                                     R"({"email":"bob@example.com","password":"pass:word"})",
                                     "application/json");
        EXPECT_EQ(signed_in->status, 200);
    }
    EXPECT_EQ(stop(), 0);

    // Adds read access for the group, which turns 0600 into the 0640 that the message names. The
    // content is still valid, so the mode alone causes the refusal.
    std::filesystem::permissions(users, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(start("--users-file " + users.string()), 0);
    // start() gave 0 because the program ended by itself, so no signal is sent and this just
    // collects its exit code.
    EXPECT_EQ(stop(), 2);
    EXPECT_NE(printed_.find("other users have access to it (mode 0640)"), std::string::npos)
        << printed_;
}

TEST_F(FakeDriveExecutable, KeepsItsDriveAndDeviceTokensInTheStateFile) {
    const std::string state = (dir_.path() / "drive.json").string();
    // The file does not exist yet, and the program has to start with an empty drive instead of
    // refusing.
    int port = start("--state " + state);
    ASSERT_GT(port, 0) << printed_;
    std::string token;
    {
        httplib::Client client("127.0.0.1", port);
        auto issued =
            client.Post("/__control/tokens", R"({"email":"ann@example.com"})", "application/json");
        ASSERT_EQ(issued->status, 200) << issued->body;
        token = Json::parse(issued->body)["token"];
        auto made = client.Post("/__control/folders", R"({"path":"Kept"})", "application/json");
        ASSERT_EQ(made->status, 200) << made->body;
    }
    // The first run must have ended before the second one reads the state file, and stop() waits
    // for that.
    ASSERT_EQ(stop(), 0);

    // Uses the same data folder but may get another port, so a new client is needed.
    port = start("--state " + state);
    ASSERT_GT(port, 0) << printed_;
    httplib::Client client("127.0.0.1", port);
    // The token comes from the first run, so a 200 shows that device tokens were kept along with
    // the folder.
    auto snapshot = client.Get("/api/drive/sync/snapshot", {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(snapshot->status, 200) << snapshot->body;
    EXPECT_EQ(Json::parse(snapshot->body)["items"][0]["name"], "Kept");
    EXPECT_EQ(stop(), 0);
}

TEST_F(FakeDriveExecutable, RefusesAMalformedStateFileAndLeavesItAsItIs) {
    const auto state = dir_.path() / "drive.json";
    // JSON that breaks off in the middle, as a half-written file would.
    std::ofstream(state) << "{\"version\":1";
    EXPECT_EQ(start("--state " + state.string()), 0);
    EXPECT_NE(stop(), 0);
    EXPECT_NE(printed_.find("cannot load the drive from " + state.string()), std::string::npos)
        << printed_;
    // The program must not write an empty drive over the file on its way out, since the damaged
    // text may be all that is left of the saved state.
    std::ifstream in(state);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"version\":1");
}

}  // namespace
}  // namespace tirva::fakedrive
