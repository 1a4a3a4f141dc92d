#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task/ItemFiles.h"

TEST(ItemFiles, LocalFileFolderAndTransferFile)
{
    struct Case {
        const char* save;
        const char* url;
        const char* folder;
        const char* file;
        const char* transfer;
    } cases[] = {
        {"S\\", "http://h/a/b.htm", "S\\h\\a\\", "S\\h\\a\\b.htm", "S\\h\\a\\b.htm&part"},
        {"", "http://h/", ".\\h\\", ".\\h\\index.html", ".\\h\\index.html&part"},
        {"S\\", "http://h:8080/x.zip", "S\\h\\", "S\\h\\x.zip", "S\\h\\x.zip&part"},
        {"S\\", "http://h/p.asp?id=1", "S\\h\\p.asp\\", "S\\h\\p.asp\\id=1.html", "S\\h\\p.asp\\id=1.html&part"},
        {"S\\", "http://h/a/b*", "S\\h\\a\\b\\", "S\\h\\a\\b\\", "S\\h\\a\\b\\&part"},
        // Empty levels name no folder on disk: the paths hold none of them.
        {"S\\", "http://h//x/a.htm", "S\\h\\x\\", "S\\h\\x\\a.htm", "S\\h\\x\\a.htm&part"},
        {"S\\", "http://h/a///b/", "S\\h\\a\\b\\", "S\\h\\a\\b\\index.html", "S\\h\\a\\b\\index.html&part"},
        {"S\\", "http://h/x/?a=1", "S\\h\\x\\", "S\\h\\x\\a=1.html", "S\\h\\x\\a=1.html&part"},
        {"S\\", "http://h//a.htm", "S\\h\\", "S\\h\\a.htm", "S\\h\\a.htm&part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const TItemFiles f = ItemFilesOf(c.save, c.url);
        EXPECT_EQ(f.Folder, c.folder);
        EXPECT_EQ(f.File, c.file);
        EXPECT_EQ(f.Transfer, c.transfer);
        EXPECT_EQ(LocalFileOf(c.save, c.url), c.file);
    }
    EXPECT_EQ(SaveRoot(""), ".\\");
    EXPECT_EQ(SaveRoot("S\\"), "S\\");
}

// Addresses that spell a transfer file's name get other local files: "&" is
// a folder level in every local name, so a transfer never writes over (or
// resumes from) the file of another address.
TEST(ItemFiles, NoAddressHasATransferFileAsItsLocalFile)
{
    struct Case {
        const char* url;
        const char* file;
    } cases[] = {
        {"http://h/p.htm", "S\\h\\p.htm"},
        {"http://h/p.htm&part", "S\\h\\p.htm\\part"},
        {"http://h/p.htm%26part", "S\\h\\p.htm\\part"},
        {"http://h/p.htm.tmp", "S\\h\\p.htm.tmp"},
        {"http://h/big.zip.tmp", "S\\h\\big.zip.tmp"},
        {"http://h/p.htm%26amp%3Bpart", "S\\h\\p.htm\\amp;part"},
        {"http://h/a&part/b.htm", "S\\h\\a\\part\\b.htm"},
        {"http://h/x?a=1&part", "S\\h\\x\\a=1\\part.html"},
        {"http://h/index.html%26part/", "S\\h\\index.html\\part\\index.html"},
        {"http://h/%0101&part", "S\\h\\_01\\part"},
    };
    std::vector<std::string> transfers;
    for (const auto& c : cases) transfers.push_back(ItemFilesOf("S\\", c.url).Transfer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string file = ItemFilesOf("S\\", c.url).File;
        EXPECT_EQ(file, c.file);
        for (const std::string& t : transfers) {
            EXPECT_NE(file, t);
            // Nor is a transfer file a folder of another local file.
            EXPECT_NE(file.rfind(t + "\\", 0), 0u) << t;
        }
    }
}
