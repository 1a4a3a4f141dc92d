/*
 * Fills a test server with small linked pages that a crawler can walk from "/". Page numbers form
 * a binary tree, with an extra link from each page to its successor, so many pages are reached by
 * more than one path.
 */
#include "tests/support/GeneratedSite.h"

#include "tests/support/TestHttpServer.h"

std::string GeneratedPagePath(int I)
{
    return "/p/" + std::to_string(I / 100) + "/" + std::to_string(I) + ".htm";
}

void ServeGeneratedSite(TTestHttpServer& Server, int Pages)
{
    Server.SetFile("/pic/logo.gif", std::string(2048, 'G'));
    Server.SetFile("/css/site.css", "body { color: black; }\n");
    Server.SetFile("/js/site.js", "var x = 1;\n");
    for (int i = 0; i < Pages; ++i) {
        std::string body = "<html><head><link rel=stylesheet href=\"/css/site.css\">"
                           "<script src=\"/js/site.js\"></script></head><body>"
                           "<h1>Page " + std::to_string(i) + "</h1><img src=\"/pic/logo.gif\">\n";
        // With 10 pages, page 3 links 7, 8 and 4, while page 4 links 9 and 5 because 10 is out of
        // range.
        for (int next : {2 * i + 1, 2 * i + 2, i + 1})
            if (next < Pages)
                body += "<p><a href=\"" + GeneratedPagePath(next) + "\">page " + std::to_string(next) + "</a></p>\n";
        body += std::string(1024, ' ') + "</body></html>\n";
        Server.SetFile(GeneratedPagePath(i), body);
    }
    Server.SetFile("/", "<html><body><a href=\"" + GeneratedPagePath(0) + "\">start</a></body></html>");
}
