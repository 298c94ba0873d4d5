// The transfer details a terminal shows: the job log read into what a person asks of a transfer.
#include <gtest/gtest.h>

#include <string>

#include "ui/term/term_details.h"

namespace wf {
namespace {

const std::string kFirstRequest =
    "\r\n-----StartRequest---------------2027/01/04-09:46:08-----\r\nConnecting... [127.0.0.1]\r\n\r\n"
    "!!!! ----Header Sent----\r\n>>>> GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:18722\r\nRange: bytes=0-\r\n\r\n"
    "!!!! ----Header Recv----\r\nHTTP/1.1 206 Partial Content\r\nServer: nginx/1.22.1\r\n"
    "Content-Type: text/plain\r\nContent-Length: 6000000\r\nContent-Range: bytes 0-5999999/6000000\r\n\r\n";

std::string Resumed(const std::string& status, const std::string& headers) {
    return kFirstRequest +
           "\r\n-----StartRequest---------------2027/01/04-09:46:11-----\r\nConnecting... [127.0.0.1]\r\n\r\n"
           "!!!! ----Header Sent----\r\n>>>> GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:18722\r\n"
           "Range: bytes=614400-\r\nIf-Range: \"6b3b68e4-5b8d80\"\r\n\r\n!!!! ----Header Recv----\r\n" +
           status + "\r\nServer: nginx/1.22.1\r\n" + headers + "\r\n";
}

TEST(ReadableTransferDetails, TheLastRequestInWords) {
    struct Case {
        const char* what;
        std::string log;
        std::string lines;
    };
    const Case cases[] = {
        {"a fresh start", kFirstRequest,
         "transfer details\n  Status:   206 Partial Content\n  Size:     6,000,000 bytes (5.7 MB)\n"
         "  Server:   127.0.0.1:18722, nginx/1.22.1\n  Resumed:  no, from the start\n  Type:     text/plain\n"},
        {"a resume the server took",
         Resumed("HTTP/1.1 206 Partial Content",
                 "Content-Length: 5385600\r\nContent-Range: bytes 614400-5999999/6000000\r\n"),
         "transfer details\n  Status:   206 Partial Content\n  Size:     6,000,000 bytes (5.7 MB)\n"
         "  Server:   127.0.0.1:18722, nginx/1.22.1\n  Resumed:  yes, from byte 614,400 (600.0 KB)\n"},
        {"a resume the server refused", Resumed("HTTP/1.1 200 OK", "Content-Length: 6000000\r\n"),
         "transfer details\n  Status:   200 OK\n  Size:     6,000,000 bytes (5.7 MB)\n"
         "  Server:   127.0.0.1:18722, nginx/1.22.1\n"
         "  Resumed:  no: asked from byte 614,400 (600.0 KB), the server sent the whole file\n"},
        {"an error", Resumed("HTTP/1.1 404 Not Found", "Content-Length: 153\r\n") + "!!!! File not found.\r\n",
         "transfer details\n  Status:   404 Not Found\n"
         "  Server:   127.0.0.1:18722, nginx/1.22.1\n  Resumed:  no\n  Problem:  File not found.\n"},
        {"waiting for the reply",
         "-----StartRequest---------------x-----\r\nConnecting... [10.0.0.9]\r\n!!!! ----Header Sent----\r\n"
         ">>>> GET /a HTTP/1.1\r\nHost: files.example\r\n\r\n",
         "transfer details\n  Status:   request sent, waiting for the reply\n"
         "  Server:   files.example (10.0.0.9)\n  Resumed:  no, from the start\n"},
        {"an FTP resume",
         "-----StartRequest---------------x-----\r\nConnecting... [127.0.0.1:2121]\r\n"
         "[1 greeting] 220 pyftpdlib ready.\r\n>>>> SIZE /pub/big.bin\r\n[25 SIZE] 213 6000000\r\n"
         ">>>> REST 1\r\n[8 REST 1] 350 Restarting at position 1.\r\n>>>> REST 4096\r\n"
         "[7 REST] 350 Restarting at position 4096.\r\n>>>> RETR /pub/big.bin\r\n"
         "[10 RETR] 150 File status okay. About to open data connection.\r\n",
         "transfer details\n  Status:   150 File status okay. About to open data connection.\n"
         "  Size:     6,000,000 bytes (5.7 MB)\n  Server:   127.0.0.1:2121\n"
         "  Resumed:  yes, from byte 4,096 (4.0 KB)\n"},
        {"a request only begun", kFirstRequest + "\r\n-----StartRequest---------------x-----\r\n",
         "transfer details\n  Status:   starting a request\n"},
        {"no request at all", "********** Transfer **********\r\nLooking for mirrors\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadableTransferDetails(c.log), c.lines) << c.what;
}

}  // namespace
}  // namespace wf
