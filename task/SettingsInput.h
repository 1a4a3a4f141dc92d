#pragma once
// How the settings dialogs show the settings and store what the user typed
// and chose. Plain rules without widgets: the dialogs only move texts, ticks
// and radio items between their controls and these records.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "task/Settings.h"

// A text that is not a whole number; the message is what the user sees.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// An optional "+" or "-" followed by one or more decimal digits, with a value
// that fits in 32 signed bits; nothing else (no spaces, no other base).
// Anything else raises EConvertError("'<Text>' is not a valid integer value").
int32_t StrToInt(const std::string& Text);

// No radio item selected.
constexpr int kNoItem = -1;

// The radio item that shows a setting, kNoItem for a value no item stands for.
int FiletypeItem(int32_t Filetype);   // 1 -> 0, 0 -> 1, -1 -> 2
int PageLinkItem(int32_t PageLink);   // 0, 1, 2 -> the same item
int PicAnyWhereItem(bool PicAnyWhere); // false -> 0, true -> 1

// The simple settings dialog's controls.
struct TSimpleSetControls {
    std::string Level;       // the depth limit's text box
    std::string NumOfThread; // the connection count's text box
    bool AutoUpdate = true;
    int Filetype = kNoItem;    // radio items
    int PageLink = kNoItem;
    int PicAnyWhere = kNoItem;
};

// What the dialog shows when it opens.
TSimpleSetControls SimpleSetShown(const TSettings& S);

// OK of the simple settings dialog, in this order: Level (stored as typed, no
// range check), the thread count's text converted, AutoUpdate, NumOfThread
// (1 for 1 or less, 10 for 10 or more), Filetype, PageLink, PicAnyWhere; a
// radio group without a valid item leaves its setting. A text that is not a
// whole number raises EConvertError at its step, and no later step is done.
void StoreSimpleSet(const TSimpleSetControls& C, TSettings& S);
