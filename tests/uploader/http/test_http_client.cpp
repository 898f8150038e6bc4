#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/mime/MimeSniff.h"
#include "tests/support/TestEnv.h"
#include "tests/uploader/http/HttpTestServer.h"
#include "uploader/http/HttpClient.h"

using namespace Brask;
using kalvex::test::HttpTestServer;
using kalvex::test::RawTcpServer;

namespace {

std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    // A leading zero run keeps the sniffer from finding a known format.
    for (size_t i = 0; i < std::min<size_t>(n, 8); ++i) s[i] = "\x00\x9f\x01\xfe\x00\x00\x13\xee"[i];
    return s;
}

std::string MakeFile(const std::string& name, const std::string& bytes) {
    std::string path = kalvex::test::TestPath(QString::fromStdString(name)).toStdString();
    kalvex::test::WriteFile(path, bytes);
    return path;
}

std::string FilePart(const std::string& b, const std::string& name, const std::string& path, const std::string& mime,
                     const std::string& data) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + path +
           "\"\r\nContent-Type: " + mime + "\r\n\r\n" + data + "\r\n";
}

struct Step {
    DWORD total, posted, actualTotal, actualPosted, count, done, files, filesDone;
    std::string curr;
    DWORD currTotal, currPosted, currRemain;
    bool currComplete;
};

// Runs an upload to its answer, taking the counters before every step.
std::unique_ptr<CHttpResponseT> Upload(CHttpClientT& client, const std::string& url, std::vector<Step>* steps = nullptr,
                                       DWORD want = 1024) {
    client.StartUpload(url, false);
    for (;;) {
        CHttpPostStatT s;
        client.GetUploadStat(s);
        if (steps)
            steps->push_back({s.TotalByte(), s.PostedByte(), s.ActualTotalByte(), s.ActualPostedByte(), s.TotalCount(),
                              s.PostedCount(), s.FileCount(), s.PostedFileCount(), s.CurrParam(),
                              s.CurrParamTotalByte(), s.CurrParamPostedByte(), s.CurrParamRemainByte(),
                              s.CurrParamIsComplete()});
        if (auto r = client.ContinueUpload(want)) return r;
    }
}

std::string ReadAll(CHttpResponseT& r) {
    std::string body;
    char buf[10239];
    while (DWORD n = r.ReadContent(buf, sizeof buf)) body.append(buf, n);
    return body;
}

int ExpectThrow(const std::function<void()>& f, const std::string& message = std::string()) {
    try {
        f();
    } catch (const httpclientexceptionA& e) {
        if (!message.empty()) {
            EXPECT_EQ(message, e.what());
        }
        return static_cast<int>(e.LastError());
    }
    ADD_FAILURE() << "no exception";
    return -1;
}

}  // namespace

TEST(HttpClient, BoundariesAreFreshAnd43CharactersWithAFixedFallback) {
    CHttpClientT a, b;
    EXPECT_NE(a.Boundary(), b.Boundary());
    for (const auto* c : {&a, &b}) {
        const std::string& bd = c->Boundary();
        ASSERT_EQ(43u, bd.size());
        EXPECT_EQ(0u, bd.rfind("----TORMA-", 0));
        EXPECT_EQ('-', bd.back());
        EXPECT_TRUE(std::all_of(bd.begin() + 10, bd.end() - 1, [](char ch) {
            return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
        })) << bd;
        EXPECT_EQ("multipart/form-data; boundary=" + bd, c->ContentType());
    }
    Guid g{0x0102A3B4, 0x0C0D, 0xE0F0, {0, 1, 0xAB, 3, 4, 5, 6, 0xFF}};
    EXPECT_EQ("----TORMA-0102a3b40c0de0f00001ab03040506ff-", CHttpToolA::MakeBoundary(&g));
    EXPECT_EQ("----BRASK-FB3B405B7EAE495aB0C0295C54D4E096-", CHttpToolA::MakeBoundary(nullptr));
    EXPECT_EQ(43u, std::strlen(kFallbackBoundary));
    EXPECT_EQ(std::string("multipart/form-data; boundary=") + kFallbackBoundary, kFallbackContentType);
}

TEST(HttpClient, RequestFlagsWithAndWithoutCache) {
    EXPECT_EQ(0x84400F00u, CHttpClientT::RequestFlags(false));
    EXPECT_EQ(0x00400E00u, CHttpClientT::RequestFlags(true));
}

TEST(HttpClient, UrlSplitting) {
    UrlParts p = CHttpToolA::CrackUrl("http://example.org/upload_logs/a.php?x=1#frag");
    EXPECT_FALSE(p.https);
    EXPECT_EQ("example.org", p.host);
    EXPECT_EQ(80, p.port);
    EXPECT_EQ("/upload_logs/a.php?x=1", p.object);

    p = CHttpToolA::CrackUrl("HtTpS://Host");
    EXPECT_TRUE(p.https);
    EXPECT_EQ(443, p.port);
    EXPECT_EQ("/", p.object);

    p = CHttpToolA::CrackUrl("http://me:secret@127.0.0.1:8080?q");
    EXPECT_EQ("me", p.user);
    EXPECT_EQ("secret", p.password);
    EXPECT_EQ(8080, p.port);
    EXPECT_EQ("/?q", p.object);

    p = CHttpToolA::CrackUrl("http://[::1]:65535/x");
    EXPECT_EQ("::1", p.host);
    EXPECT_EQ(65535, p.port);

    EXPECT_EQ(107, ExpectThrow([] { CHttpToolA::CrackUrl("http://host:123456/"); }, "The port number is not valid."));
    EXPECT_EQ(107, ExpectThrow([] { CHttpToolA::CrackUrl("http://host:65536/"); }));
    EXPECT_EQ(107, ExpectThrow([] { CHttpToolA::CrackUrl("http://host:8o/"); }));
    EXPECT_EQ(103, ExpectThrow([] { CHttpToolA::CrackUrl("http:///path"); }, "The requested URL is not a valid URL."));
    EXPECT_EQ(103, ExpectThrow([] { CHttpToolA::CrackUrl("ftp://host/"); }));
    EXPECT_EQ(103, ExpectThrow([] { CHttpToolA::CrackUrl("host/path"); }));
    // Nothing may break out of the request line.
    EXPECT_EQ(103, ExpectThrow([] { CHttpToolA::CrackUrl("http://host/a b"); }));
    EXPECT_EQ(103, ExpectThrow([] { CHttpToolA::CrackUrl("http://host/a\r\nX-Evil: 1"); }));
}

TEST(HttpClient, MessageTable) {
    EXPECT_STREQ("Unexpected error occurred.", CHttpToolA::GetConstMessage(100));
    EXPECT_STREQ("An interger divide by zero exception has been occurred.", CHttpToolA::GetConstMessage(113));
    EXPECT_STREQ("::HttpQueryInfo failed.", CHttpToolA::GetConstMessage(400));
    EXPECT_STREQ("::InternetSetOption failed.", CHttpToolA::GetConstMessage(410));
    EXPECT_STREQ("::WideCharToMultiByte failed.", CHttpToolA::GetConstMessage(600));
    EXPECT_STREQ("user-defined error message", CHttpToolA::GetConstMessage(1000));
    try {
        CHttpToolA::ThrowException(HTTPCLIENT_ERR_OPENFILE_FAILED, 2, "/x/y.txt");
    } catch (const httpclientexceptionA& e) {
        EXPECT_STREQ("OpenFile (::CreateFile) failed (\"/x/y.txt\").", e.what());
        EXPECT_EQ(603u, e.LastError());
        EXPECT_EQ(2u, e.Win32LastError());
    }
    try {
        CHttpToolA::ThrowException(HTTPCLIENT_ERR_FILE_ALREADY_EXISTS, 0, "a.txt");
    } catch (const httpclientexceptionA& e) {
        EXPECT_STREQ("The file (a.txt) aleady exists.", e.what());
    }
}

TEST(HttpClient, MimeSniffing) {
    std::string t;
    ASSERT_TRUE(kalvex::FindMimeFromData("Hello, this is plain text.\n", 27, &t));
    EXPECT_EQ("text/plain", t);
    EXPECT_FALSE(kalvex::FindMimeFromData("", 0, &t));
    std::string bin = Bytes(256, 7);
    ASSERT_TRUE(kalvex::FindMimeFromData(bin.data(), bin.size(), &t));
    EXPECT_EQ("application/octet-stream", t);
}

// The body the server receives is the layout byte for byte, its length is the
// Content-Length announced, and the counters add up at every step.
TEST(HttpClient, FilesOfZeroOnePieceAndOnePiecePlusOneByte) {
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    for (size_t size : {size_t(0), size_t(57344), size_t(57345)}) {
        SCOPED_TRACE(size);
        std::string data = Bytes(size, static_cast<unsigned>(size));
        std::string path = MakeFile("f" + std::to_string(size) + ".bin", data);
        CHttpClientT client;
        client.AddParam("userfile", path, true);
        std::vector<Step> steps;
        auto r = Upload(client, server.Base() + "/upload_logs/a.php", &steps);
        ASSERT_TRUE(r);
        EXPECT_EQ(200u, r->GetStatus());
        EXPECT_EQ("OK", ReadAll(*r));
        EXPECT_FALSE(client.IsPostActive());

        auto reqs = server.Requests();
        ASSERT_FALSE(reqs.empty());
        const auto& q = reqs.back();
        const std::string b = client.Boundary();
        const std::string expected =
            FilePart(b, "userfile", path, "application/octet-stream", data) + "--" + b + "--\r\n";
        EXPECT_EQ("POST", q.method);
        EXPECT_EQ("/upload_logs/a.php", q.path);
        EXPECT_EQ(expected.size(), q.body.size());
        EXPECT_TRUE(expected == q.body);
        EXPECT_EQ(std::to_string(q.body.size()), q.Header("Content-Length"));
        EXPECT_EQ("multipart/form-data; boundary=" + b, q.Header("Content-Type"));
        EXPECT_EQ("no-cache", q.Header("Cache-Control"));
        EXPECT_EQ("*/*", q.Header("Accept"));
        EXPECT_EQ("Brask HTTP Client Class", q.Header("User-Agent"));

        // Length formula: (|B| + 4) + 72 + |name| + |path| + |MIME| + size + 2, then |B| + 6.
        size_t formula = (b.size() + 4) + 72 + 8 + path.size() + 24 + size + 2 + b.size() + 6;
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(formula, steps.front().total);

        // Counters: header step, data steps of at most 1024 bytes, the
        // closing boundary, then the answer.
        size_t dataSteps = (size + 1023) / 1024;
        EXPECT_EQ(1 + dataSteps + 1 + 1, steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            EXPECT_EQ(1u, s.count);
            EXPECT_EQ(1u, s.files);
            EXPECT_EQ(size, s.actualTotal);
            EXPECT_LE(s.posted, s.total);
            EXPECT_EQ(s.currTotal - s.currPosted, s.currRemain);
            if (i > 0) {
                EXPECT_GE(s.posted, steps[i - 1].posted);
                EXPECT_LE(s.actualPosted - steps[i - 1].actualPosted, 1024u);
            }
        }
        const Step& last = steps.back();
        EXPECT_EQ(last.total, last.posted);
        EXPECT_EQ(size, last.actualPosted);
        EXPECT_EQ(1u, last.done);
        EXPECT_EQ(1u, last.filesDone);
        EXPECT_EQ("userfile", last.curr);
        EXPECT_TRUE(last.currComplete);
        // After the part header alone: everything but data, data end and closing line.
        if (size > 0) {
            EXPECT_EQ(formula - size - 2 - (b.size() + 6), steps[1].posted);
            EXPECT_EQ(0u, steps[1].actualPosted);
            EXPECT_FALSE(steps[1].currComplete);
        }
    }
}

// An independent multipart parser (the server's) reads every part back.
TEST(HttpClient, ValuesAndFilesInOrderWithSniffedTypes) {
    httplib::Server parsed;
    std::mutex m;
    httplib::MultipartFormDataItems items;
    parsed.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        for (const auto& [k, v] : req.files) items.push_back(v);
        res.set_content("done", "text/plain");
    });
    int port = parsed.bind_to_any_port("127.0.0.1");
    std::thread t([&] { parsed.listen_after_bind(); });

    std::string text = "2026-12-08 line one\nline two\n";
    std::string bin = Bytes(3000, 11);
    std::string textPath = MakeFile("log.txt", text);
    std::string binPath = MakeFile("blob.dat", bin);
    std::string missing = kalvex::test::TestPath("missing.txt").toStdString();

    CHttpClientT client;
    client.AddParam("note", "hello world");
    client.AddParam("a", textPath, true);
    client.AddParam("b", binPath, true);
    client.AddParam("c", missing, true);
    client.AddParam("empty", "");
    std::vector<Step> steps;
    auto r = Upload(client, "http://127.0.0.1:" + std::to_string(port) + "/form", &steps, 700);
    ASSERT_TRUE(r);
    EXPECT_EQ(200u, r->GetStatus());
    EXPECT_EQ("done", ReadAll(*r));
    r.reset();  // closes the kept-alive connection before the server stops
    parsed.stop();
    t.join();

    ASSERT_EQ(5u, items.size());
    auto find = [&](const std::string& name) {
        return *std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.name == name; });
    };
    EXPECT_EQ("hello world", find("note").content);
    EXPECT_EQ("", find("note").filename);
    EXPECT_EQ(text, find("a").content);
    EXPECT_EQ(textPath, find("a").filename);
    EXPECT_EQ("text/plain", find("a").content_type);
    EXPECT_EQ(bin, find("b").content);
    EXPECT_EQ("application/octet-stream", find("b").content_type);
    EXPECT_EQ("", find("c").content);  // a missing file goes with 0 bytes
    EXPECT_EQ(missing, find("c").filename);
    EXPECT_EQ("application/octet-stream", find("c").content_type);
    EXPECT_EQ("", find("empty").content);

    const Step& last = steps.back();
    EXPECT_EQ(5u, last.count);
    EXPECT_EQ(5u, last.done);
    EXPECT_EQ(3u, last.files);
    EXPECT_EQ(3u, last.filesDone);
    EXPECT_EQ(11 + text.size() + bin.size(), last.actualTotal);
    EXPECT_EQ(last.actualTotal, last.actualPosted);
    EXPECT_EQ(last.total, last.posted);
}

TEST(HttpClient, NoParametersSendsTheBareClosingBoundary) {
    HttpTestServer server;
    CHttpClientT client;
    auto r = Upload(client, server.Base());  // no path: "/"
    ASSERT_TRUE(r);
    auto q = server.Requests().back();
    EXPECT_EQ("/", q.path);
    EXPECT_EQ("\r\n--" + client.Boundary() + "--\r\n", q.body);
    EXPECT_EQ("51", q.Header("Content-Length"));
}

TEST(HttpClient, ExplicitPort8080IsUsed) {
    HttpTestServer server(8080);
    if (!server.ok()) GTEST_SKIP() << "port 8080 is taken on this machine";
    CHttpClientT client;
    client.AddParam("x", "1");
    auto r = Upload(client, "http://127.0.0.1:8080/p");
    ASSERT_TRUE(r);
    EXPECT_EQ("127.0.0.1:8080", server.Requests().back().Header("Host"));
}

TEST(HttpClient, AnswerStatusHeadersLengthAndChunkedBody) {
    HttpTestServer server;
    CHttpClientT client;
    client.AddParam("x", "1");
    server.SetAnswer(201, "created here");
    auto r = Upload(client, server.Base() + "/a");
    ASSERT_TRUE(r);
    EXPECT_EQ(201u, r->GetStatus());
    EXPECT_EQ("Created", r->GetStatusText());
    EXPECT_EQ("text/plain", r->GetHeader("content-type").value_or(""));
    EXPECT_FALSE(r->GetHeader("X-Nothing").has_value());
    DWORD len = 0;
    ASSERT_TRUE(r->GetContentLength(len));
    EXPECT_EQ(12u, len);
    EXPECT_EQ(0u, r->GetHeaders().rfind("HTTP/1.1 201 Created\r\n", 0));
    char one[1];
    EXPECT_EQ(100, ExpectThrow([&] { r->ReadContent(one, 0); }, "CHttpResponseT::ReadContent: cbBuff can not be zero."));
    EXPECT_EQ("created here", ReadAll(*r));
    EXPECT_EQ(0u, r->ReadContent(one, 1));

    std::string longReply(70000, 'z');
    longReply[12345] = 'A';
    server.SetAnswer(500, longReply, true);
    CHttpClientT client2;
    client2.AddParam("x", "2");
    auto r2 = Upload(client2, server.Base() + "/b");
    ASSERT_TRUE(r2);
    EXPECT_EQ(500u, r2->GetStatus());
    DWORD unused = 0;
    EXPECT_FALSE(r2->GetContentLength(unused));
    EXPECT_TRUE(longReply == ReadAll(*r2));
}

TEST(HttpClient, ContextRulesAndCounterThrows) {
    CHttpPostStatT idle;
    EXPECT_FALSE(idle.IsActive());
    EXPECT_EQ(104, ExpectThrow([&] { idle.TotalByte(); }, "CHttpPostStatT::TotalByte: The post context is not active."));
    ExpectThrow([&] { idle.PostedByte(); }, "CHttpPostStatT::PostedByte: The post context is not active.");
    ExpectThrow([&] { idle.CurrParamRemainByte(); }, "CHttpPostStatT::CurrParamRemainByte: The post context is not active.");

    CHttpClientT client;
    EXPECT_EQ(104, ExpectThrow([&] { client.ContinueUpload(10); }, "The post context is not started yet."));
    EXPECT_EQ(104, ExpectThrow([&] { client.GetUploadStat(idle); }));
    EXPECT_EQ(101, ExpectThrow([&] { client.Params().Get(0); }, "The index is out of range."));

    HttpTestServer server;
    client.AddParam("x", "1");
    client.StartUpload(server.Base() + "/", true);
    EXPECT_EQ(106, ExpectThrow([&] { client.AddParam("y", "2"); },
                               "CHttpClientT::AddParam: It is not allowed to call this method if the POST context is active."));
    EXPECT_EQ(106, ExpectThrow([&] { client.StartUpload(server.Base() + "/"); }));
    EXPECT_EQ(100, ExpectThrow([&] { client.ContinueUpload(0); },
                               "CHttpClientT::_ProceedUploadContext: nDesired can not be zero."));
    std::unique_ptr<CHttpResponseT> r;
    while (!(r = client.ContinueUpload(1))) {}
    // With the use-cache flag on there is no Cache-Control header.
    EXPECT_EQ("", server.Requests().back().Header("Cache-Control"));
    EXPECT_EQ("1", server.Requests().back().body.substr(server.Requests().back().body.find("\r\n\r\n") + 4, 1));
    // Idle again: parameters may change.
    client.ClearParam();
    EXPECT_EQ(0u, client.Params().Count());
}

TEST(HttpClient, StrictFileCheckThrows603AndOpensNothing) {
    HttpTestServer server;
    std::string missing = kalvex::test::TestPath("gone.txt").toStdString();
    CHttpClientT client;
    client.SetStrictFileCheck(true);
    client.AddParam("userfile", missing, true);
    EXPECT_EQ(603, ExpectThrow([&] { client.StartUpload(server.Base() + "/"); },
                               "OpenFile (::CreateFile) failed (\"" + missing + "\")."));
    EXPECT_FALSE(client.IsPostActive());
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, FileShrinkingDuringTheUploadIsAShortRead) {
    HttpTestServer server;
    std::string path = MakeFile("shrinks.bin", Bytes(5000, 5));
    CHttpClientT client;
    client.AddParam("userfile", path, true);
    client.StartUpload(server.Base() + "/");
    ASSERT_FALSE(client.ContinueUpload(1024));  // the part header
    ASSERT_EQ(0, truncate(path.c_str(), 100));
    EXPECT_EQ(105, ExpectThrow([&] { client.ContinueUpload(1024); }, "Couldn't read expected bytes from a file."));
    client.CancelUpload();
}

TEST(HttpClient, RefusedConnectionThrowsFromStartUpload) {
    CHttpClientT client;
    client.AddParam("x", "1");
    int port = kalvex::test::UnusedPort();
    EXPECT_EQ(407, ExpectThrow([&] { client.StartUpload("http://127.0.0.1:" + std::to_string(port) + "/"); },
                               "::HttpSendRequestEx failed."));
    EXPECT_FALSE(client.IsPostActive());
    // A bad URL fails before anything is opened or sent.
    EXPECT_EQ(107, ExpectThrow([&] { client.StartUpload("http://127.0.0.1:123456/"); }, "The port number is not valid."));
    EXPECT_EQ(103, ExpectThrow([&] { client.StartUpload("http://:80/"); }, "The requested URL is not a valid URL."));
    EXPECT_FALSE(client.IsPostActive());
}

TEST(HttpClient, ServerClosingInTheMiddleFailsTheWrite) {
    RawTcpServer server(RawTcpServer::Mode::CloseAfter, 65536);
    std::string path = MakeFile("big.bin", Bytes(4 << 20, 3));
    CHttpClientT client;
    client.AddParam("userfile", path, true);
    int code = ExpectThrow([&] { Upload(client, "http://127.0.0.1:" + std::to_string(server.port()) + "/", nullptr, 65536); });
    EXPECT_TRUE(code == 408 || code == 409) << code;
    EXPECT_TRUE(client.IsPostActive());
    client.CancelUpload();
    EXPECT_FALSE(client.IsPostActive());
}

TEST(HttpClient, ServerThatNeverAnswersTimesOut) {
    RawTcpServer server(RawTcpServer::Mode::NeverAnswer);
    CHttpClientT client;
    client.SetTimeouts(2000, 300);
    client.AddParam("x", "1");
    int code = ExpectThrow([&] { Upload(client, "http://127.0.0.1:" + std::to_string(server.port()) + "/"); },
                           "::HttpEndRequest failed.");
    EXPECT_EQ(409, code);
    client.CancelUpload();
}

TEST(HttpClient, LengthOverflowIsAnErrorNotAWrappedLength) {
    // A sparse file just under 4 GiB: with its part header the body no
    // longer fits the 32-bit length.
    std::string path = kalvex::test::TestPath("huge.bin").toStdString();
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(0, ftruncate(fileno(f), 0xFFFFFFF0ll));
    fclose(f);
    CHttpClientT client;
    client.AddParam("userfile", path, true);
    EXPECT_EQ(112, ExpectThrow([&] { client.StartUpload("http://127.0.0.1:9/"); },
                               "An arithmetic overflow error has been occurred."));
}

// A failed Internet step keeps the transport's reason beside the message:
// a system error code of its kind and libcurl's own text.
TEST(HttpClient, FailedStepsCarryTheReasonAndTheLibraryText) {
    CHttpClientT client;
    client.AddParam("x", "1");
    int port = kalvex::test::UnusedPort();
    try {
        client.StartUpload("http://127.0.0.1:" + std::to_string(port) + "/");
        ADD_FAILURE() << "no exception";
    } catch (const httpclientexceptionA& e) {
        EXPECT_STREQ("::HttpSendRequestEx failed.", e.what());
        EXPECT_EQ(ERROR_INTERNET_CANNOT_CONNECT, e.Win32LastError());
        EXPECT_EQ(0u, e.Detail().rfind("cannot connect: ", 0)) << e.Detail();
        EXPECT_GT(e.Detail().size(), std::string("cannot connect: ").size());
    }

    RawTcpServer silent(RawTcpServer::Mode::NeverAnswer);
    CHttpClientT quiet;
    quiet.SetTimeouts(2000, 300);
    quiet.AddParam("x", "1");
    try {
        Upload(quiet, "http://127.0.0.1:" + std::to_string(silent.port()) + "/");
        ADD_FAILURE() << "no exception";
    } catch (const httpclientexceptionA& e) {
        EXPECT_EQ(409u, e.LastError());
        EXPECT_EQ(ERROR_INTERNET_TIMEOUT, e.Win32LastError());
        EXPECT_NE(std::string::npos, e.Detail().find("300 ms")) << e.Detail();
    }
    quiet.CancelUpload();
}
