#pragma once
// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes. Path() ends in "\" in the program's local path form.
#include <string>

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder as a local path text ending in "\".
    const std::string& Path() const { return FLocal; }
    // The folder as a native path.
    const std::string& Native() const { return FNative; }

private:
    std::string FNative;
    std::string FLocal;
};
