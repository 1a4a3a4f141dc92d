#include "ui/WindowReports.h"

// Bodies copy their texts: a caller let go by Close may return before its
// queued body is dropped.

void TWindowReports::SyncStatus(const std::string& Text)
{
    FCalls.Blocking([this, t = Text] { FTarget.ReportStatus(t); });
}

void TWindowReports::SyncLog(const std::string& Text)
{
    FCalls.Blocking([this, t = Text] {
        FTarget.ReportStatus(t);
        FTarget.ReportLog(t);
    });
}

void TWindowReports::SyncErrorLog(const std::string& Text)
{
    FCalls.Blocking([this, t = Text] {
        FTarget.ReportErrorLog(t);
        FTarget.ReportStatus(t);
    });
}

void TWindowReports::SyncDone(const std::string& Text, const std::string& Prompt)
{
    FCalls.Blocking([this, t = Text, p = Prompt] {
        FTarget.ReportStatus(t);
        FTarget.ReportLog(t);
        FTarget.ReportDonePrompt(p);
    });
}

void TWindowReports::TaskFinished(const TRunSummary& Summary)
{
    FCalls.Blocking([this, s = Summary] { FTarget.RunFinished(s); });
}

void TWindowReports::PostLog(const std::string& Text)
{
    FCalls.Post([this, t = Text] { FTarget.ReportLog(t); });
}

void TWindowReports::ShowPrompt(const std::string& Text)
{
    FCalls.Blocking([this, t = Text] { FTarget.ReportParsePrompt(t); });
}

void TWindowReports::ParseLog(const std::string& Text)
{
    FCalls.Blocking([this, t = Text] { FTarget.ReportLog(t); });
}

bool TWindowReports::RequestDirConfirm()
{
    return FCalls.Post([this] { FTarget.ConfirmDirsRequested(); });
}
