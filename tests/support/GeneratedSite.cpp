/*
 * Fills a test server with synthetic sites whose pages, links and pictures follow from the page
 * number alone, so equal page counts give equal sites. Each generator stores the shared files
 * first, then the pages, then a root page linking to page 0. The path functions serve both for
 * storing a page and for linking to it, which keeps the two in step.
 */
#include "tests/support/GeneratedSite.h"

#include "tests/support/TestHttpServer.h"

std::string GeneratedPagePath(int I)
{
    // A hundred pages share a folder: page 1234 is "/p/12/1234.htm".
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
        // The first two links form a binary tree that reaches every page from page 0; the third
        // adds a chain, so many pages are found more than once.
        for (int next : {2 * i + 1, 2 * i + 2, i + 1})
            if (next < Pages)
                body += "<p><a href=\"" + GeneratedPagePath(next) + "\">page " + std::to_string(next) + "</a></p>\n";
        body += std::string(1024, ' ') + "</body></html>\n";
        Server.SetFile(GeneratedPagePath(i), body);
    }
    Server.SetFile("/", "<html><body><a href=\"" + GeneratedPagePath(0) + "\">start</a></body></html>");
}

std::string LinkedPagePath(int I)
{
    // Page 12345 becomes "/n/12/3/12345.htm".
    return "/n/" + std::to_string(I / 1000) + "/" + std::to_string(I / 100 % 10) + "/" + std::to_string(I) + ".htm";
}

void ServeLinkedSite(TTestHttpServer& Server, int Pages)
{
    constexpr int kLinks = 20;
    constexpr int kPictures = 2816;
    Server.SetFile("/css/site.css", "body { color: black; }\n");
    Server.SetFile("/js/site.js", "var x = 1;\n");
    // Stops at the page count too, as page i shows picture i modulo kPictures and would never use
    // the rest.
    for (int p = 0; p < kPictures && p < Pages; ++p)
        Server.SetFile("/img/" + std::to_string(p % 16) + "/p" + std::to_string(p) + ".gif", std::string(1024, 'G'));
    for (int i = 0; i < Pages; ++i) {
        const int pic = i % kPictures;
        std::string body = "<html><head><link rel=stylesheet href=\"/css/site.css\">"
                           "<script src=\"/js/site.js\"></script></head><body>"
                           "<h1>Page " + std::to_string(i) + "</h1><img src=\"/img/" + std::to_string(pic % 16) + "/p" +
                           std::to_string(pic) + ".gif\">\n<ul>\n";
        for (int k = 0; k < kLinks; ++k) {
            // Page 0 links to 1 to 20, page 1 to 21 to 40, and so on, giving each later page one
            // tree parent. Widened before multiplying so that large page numbers cannot overflow.
            const long long branch = static_cast<long long>(i) * kLinks + k + 1;
            // Past the last page the link wraps to a repeatable existing one: with 1000 pages,
            // page 50 links first to 1850 % 1000 = 850.
            const int next = branch < Pages ? static_cast<int>(branch) : static_cast<int>((i * 37LL + k * 101LL) % Pages);
            body += "<li><a href=\"" + LinkedPagePath(next) + "\">page " + std::to_string(next) + "</a></li>\n";
        }
        body += "</ul>" + std::string(1024, ' ') + "</body></html>\n";
        Server.SetFile(LinkedPagePath(i), body);
    }
    Server.SetFile("/", "<html><body><a href=\"" + LinkedPagePath(0) + "\">start</a></body></html>");
}
