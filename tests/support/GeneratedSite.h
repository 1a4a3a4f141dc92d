#pragma once

#include <string>

class TTestHttpServer;

// The address of page I of the generated site: 100 pages to a folder.
std::string GeneratedPagePath(int I);

// Serves a site of Pages pages below "/": every page links two deeper pages
// and the next one, a shared picture, a style sheet and a script file.
void ServeGeneratedSite(TTestHttpServer& Server, int Pages);
