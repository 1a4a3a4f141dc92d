#pragma once
// What the main window shares with its dialogs and tools: the current task and
// the owner of its runs. TForm1 sets both; everything here is used on the UI
// thread only.
class TTask;
class TRunner;

struct TAppState {
    // The current task, null until New task, Single page or Open makes one.
    TTask* CurTask = nullptr;
    // The owner of the current task's runs (lives as long as the main window).
    TRunner* Runner = nullptr;
};

TAppState& AppState();
