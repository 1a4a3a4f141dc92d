/*
 * Converts between the settings and the simple dialog's controls: SimpleSetShown turns values into
 * texts and radio items, and StoreSimpleSet goes the other way, with StrToInt checking the typed
 * numbers. The item order in FiletypeItem and in the table in StoreSimpleSet must agree, or
 * confirming an unchanged dialog would alter the setting.
 */
#include "task/SettingsInput.h"

#include <limits>

int32_t StrToInt(const std::string& Text)
{
    size_t i = 0;
    bool negative = false;
    if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
        negative = Text[0] == '-';
        i = 1;
    }
    // The magnitude may reach 2^31 for the negative bound.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    // Stays false for an empty text or a lone sign, and goes back to false on a foreign byte or an
    // overflow, so one test after the loop covers every failure.
    bool digits = false;
    for (; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        digits = true;
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // "2147483648" passes only with a minus sign.
        if (value > limit) {
            digits = false;
            break;
        }
    }
    if (!digits) throw EConvertError("'" + Text + "' is not a valid integer value");
    return static_cast<int32_t>(negative ? -value : value);
}

int FiletypeItem(int32_t Filetype)
{
    switch (Filetype) {
    case ftPagesAndPictures: return 0;
    case ftPagesOnly: return 1;
    case ftEverything: return 2;
    default: return kNoItem;
    }
}

int PageLinkItem(int32_t PageLink)
{
    return PageLink >= plSite && PageLink <= plDirectory ? PageLink : kNoItem;
}

int PicAnyWhereItem(bool PicAnyWhere)
{
    return PicAnyWhere ? 1 : 0;
}

TSimpleSetControls SimpleSetShown(const TSettings& S)
{
    TSimpleSetControls c;
    c.Level = std::to_string(S.Level.load());
    c.NumOfThread = std::to_string(S.NumOfThread.load());
    c.AutoUpdate = S.AutoUpdate.load();
    c.Filetype = FiletypeItem(S.Filetype.load());
    c.PageLink = PageLinkItem(S.PageLink.load());
    c.PicAnyWhere = PicAnyWhereItem(S.PicAnyWhere.load());
    return c;
}

void StoreSimpleSet(const TSimpleSetControls& C, TSettings& S)
{
    S.Level = StrToInt(C.Level);
    // Converted before AutoUpdate is stored: a bad count raises with Level already changed and the
    // other settings untouched.
    const int32_t n = StrToInt(C.NumOfThread);
    S.AutoUpdate = C.AutoUpdate;
    S.NumOfThread = n <= 1 ? 1 : n >= 10 ? 10 : n;
    static constexpr int32_t kFiletypes[] = {ftPagesAndPictures, ftPagesOnly, ftEverything};
    if (C.Filetype >= 0 && C.Filetype < 3) S.Filetype = kFiletypes[C.Filetype];
    if (C.PageLink >= 0 && C.PageLink < 3) S.PageLink = C.PageLink;
    if (C.PicAnyWhere == 0 || C.PicAnyWhere == 1) S.PicAnyWhere = C.PicAnyWhere == 1;
}
