// Headless run driver: makes a task the way New task does (start address,
// depth limit, scope, content mode, pictures anywhere, connections), or opens
// a saved task file the way Open does, runs the real download threads and the
// parse thread to the end through TRunner, saves the task file and prints
// items, bytes, seconds, items per second and peak memory.
//
// Without --url or --open it mirrors a generated site of --pages pages from a
// local server on 127.0.0.1: with --site generated (the default) every page
// links two deeper pages, the next page, a shared picture, a style sheet and a
// script file; with --site links pages in nested folders link 20 pages each,
// one of 2816 pictures, a style sheet and a script file.
//
//   run_driver [--pages N] [--site generated|links] [--url START] [--level L] [--pagelink P]
//              [--filetype F] [--picanywhere 0|1] [--threads T] [--pace SCALE]
//              [--dir SAVEFOLDER]
//   run_driver --open TASKFILE [--mode run|repair|update] [--threads T] [--pace SCALE]
//
// --pace scales every fixed pause of the threads (1 = as the program keeps
// them, 0 = none). --dir and --open take native paths. --mode: run (a download
// run over the task's pending items, the default), repair (failed items again)
// or update (saved items checked against the server). The task file is saved
// where it was found, or in the save folder.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "run/TaskRun.h"
#include "engine/ThreadReports.h"
#include "platform/LocalPath.h"
#include "platform/Pacing.h"
#include "task/NewTask.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "tests/support/DriverReports.h"
#include "tests/support/GeneratedSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

namespace {

long PeakRssKb()
{
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

const char* Arg(int& I, int Argc, char** Argv)
{
    if (I + 1 >= Argc) {
        std::fprintf(stderr, "missing value for %s\n", Argv[I]);
        std::exit(2);
    }
    return Argv[++I];
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 10000;
    std::string site = "generated";
    std::string url;
    std::string dir;
    int level = -1;
    int pageLink = plHost;
    int filetype = ftPagesAndPictures;
    bool picAnyWhere = false;
    int threads = 10;
    double pace = 0.0;
    std::string open;
    std::string mode = "run";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pages")
            pages = std::atoi(Arg(i, argc, argv));
        else if (a == "--site")
            site = Arg(i, argc, argv);
        else if (a == "--url")
            url = Arg(i, argc, argv);
        else if (a == "--level")
            level = std::atoi(Arg(i, argc, argv));
        else if (a == "--pagelink")
            pageLink = std::atoi(Arg(i, argc, argv));
        else if (a == "--filetype")
            filetype = std::atoi(Arg(i, argc, argv));
        else if (a == "--picanywhere")
            picAnyWhere = std::atoi(Arg(i, argc, argv)) != 0;
        else if (a == "--threads")
            threads = std::atoi(Arg(i, argc, argv));
        else if (a == "--pace")
            pace = std::atof(Arg(i, argc, argv));
        else if (a == "--dir")
            dir = Arg(i, argc, argv);
        else if (a == "--open")
            open = Arg(i, argc, argv);
        else if (a == "--mode")
            mode = Arg(i, argc, argv);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (threads < 1)
        threads = 1;
    if (threads > 10)
        threads = 10;
    SetPaceScale(pace);

    if (site != "generated" && site != "links") {
        std::fprintf(stderr, "unknown site %s (generated or links)\n", site.c_str());
        return 2;
    }

    TRunKind kind = TRunKind::Download;
    if (mode == "repair")
        kind = TRunKind::Repair;
    else if (mode == "update")
        kind = TRunKind::Update;
    else if (mode != "run") {
        std::fprintf(stderr, "unknown mode %s (run, repair or update)\n", mode.c_str());
        return 2;
    }

    std::unique_ptr<TTestHttpServer> server;
    std::unique_ptr<TTempDir> temp;
    std::unique_ptr<TTask> made;
    std::string taskFile;
    if (!open.empty()) {
        // As Open does: the task's folder is the file's, which roots its site.
        const std::filesystem::path file = std::filesystem::absolute(open);
        made = std::make_unique<TTask>();
        try {
            made->LoadFromFile(LocalText(file, false));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        made->FSaveDir = LocalText(file.parent_path());
        made->FFileName = file.filename().string();
        dir = made->FSaveDir;
    } else {
        if (url.empty()) {
            server = std::make_unique<TTestHttpServer>();
            if (site == "links")
                ServeLinkedSite(*server, pages);
            else
                ServeGeneratedSite(*server, pages);
            url = server->Url("/");
        }
        if (dir.empty()) {
            temp = std::make_unique<TTempDir>();
            dir = temp->Path();
        } else {
            std::filesystem::create_directories(dir);
            dir = LocalText(std::filesystem::absolute(dir));
        }
        // The task as New task makes it.
        TNewTaskSettings settings;
        settings.Level = level;
        settings.PageLink = pageLink;
        settings.Filetype = filetype;
        settings.PicAnyWhere = picAnyWhere;
        try {
            made = MakeNewTask(url, dir, TaskFileNameFor(url), settings);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    TTask& task = *made;
    const std::string start = task.GetUrl(0);

    TDriverReports reports;
    const auto begin = std::chrono::steady_clock::now();
    {
        TRunner runner;
        runner.StartRun(task, reports, kind, threads);
        while (!runner.WaitEnded(std::chrono::hours(1))) {
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A failed save is reported; the figures of the run are still given.
    bool saved = true;
    try {
        task.SaveToFile(dir + task.FFileName);
    } catch (const std::exception& e) {
        saved = false;
        std::fprintf(stderr, "%s\n", e.what());
    }

    int urls = 0, savedItems = 0, errors = 0, parseErrors = 0, other = 0;
    for (int32_t i = 0; i < task.GetCount(); ++i) {
        if (!task.IsUrl(i))
            continue;
        ++urls;
        switch (task.GetStatus(i)) {
        case isSaved: ++savedItems; break;
        case isError: ++errors; break;
        case isParseError: ++parseErrors; break;
        default: ++other; break;
        }
    }
    task.UpdateStatistics();
    std::printf("start %s\nsave folder %s (task file %s)\n", start.c_str(), dir.c_str(),
                saved ? "saved" : "NOT saved");
    std::printf("items %d: saved %d, errors %d, parse errors %d, other %d\n", urls, savedItems, errors, parseErrors,
                other);
    std::printf("bytes %lld\nseconds %.3f\nitems/s %.1f\nmode %s, pace scale %g, threads %d\npeak memory %ld KB\n",
                static_cast<long long>(task.FStatBytes), seconds, seconds > 0 ? urls / seconds : 0.0, mode.c_str(),
                pace, threads, PeakRssKb());
    return 0;
}
