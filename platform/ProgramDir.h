#pragma once
// The program's own folders, as local path texts ending in "\".
#include <string>

// The running executable's file ("\usr\bin\corvane"), as the system named it
// when the program started: read once, before an update or anyone else could
// replace or remove the file. "" when the system does not tell.
std::string ExecutablePath();
// The folder that holds the running executable ("\usr\bin\" for /usr/bin/corvane).
std::string ExecutableDir();
// Where the program writes its own files (single-page tasks, proposed task
// files): the executable's folder when this user may write there, else the
// user's data folder ($XDG_DATA_HOME/corvane, or ~/.local/share/corvane), made
// when missing. An installed, read-only program thus still works.
std::string ProgramFolder();
// The choice ProgramFolder makes, given whether the executable's folder is writable.
std::string ChooseProgramFolder(const std::string& ExeDir, bool ExeDirWritable);
