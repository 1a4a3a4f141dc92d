#include "engine/ThreadReports.h"

#include <cstdio>

std::string DonePromptText(const TDonePrompt& p)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "共需下载%d个网页,已经下载%d个,其中第%d个线程已下载%d", p.Total, p.Done, p.Slot,
                  p.DoneCount);
    return buf;
}

std::string SummaryBoxText(const TRunSummary& s)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "任务结束。总共%d个网页，其中成功下载%d个,共下载%lld字节,其中未解析的有%d个,错误文件%d个,还有%d个文件未下载。",
                  s.Total, s.Saved + s.Downloaded, static_cast<long long>(s.Bytes), s.Downloaded, s.Errors, s.Waiting);
    return buf;
}

std::string SummaryLogLine(const TRunSummary& s)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "任务结束。总共%d个网页，其中成功下载%d个,共下载%lld字节", s.Total, s.Saved,
                  static_cast<long long>(s.Bytes));
    return buf;
}
