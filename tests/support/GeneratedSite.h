#pragma once

#include <string>

class TTestHttpServer;

// The address of page I of the generated site: 100 pages to a folder.
std::string GeneratedPagePath(int I);

// Serves a site of Pages pages below "/": every page links two deeper pages
// and the next one, a shared picture, a style sheet and a script file.
void ServeGeneratedSite(TTestHttpServer& Server, int Pages);

// The address of page I of the linked site: ten folders of ten folders of
// 100 pages ("/n/3/4/3456.htm").
std::string LinkedPagePath(int I);

// Serves a site of Pages pages in nested folders below "/": every page links
// 20 pages (the first ones the 20 pages below them in a tree of 20 branches,
// the others pages found already), one of 2816 pictures, a style sheet and a
// script file; with 10000 pages 12819 files.
void ServeLinkedSite(TTestHttpServer& Server, int Pages);
