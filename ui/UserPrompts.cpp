/*
 * Shows message boxes and file dialogs through Qt unless another object has been installed to
 * answer in their place. Callers go through Prompts(), which picks the replacement if there is one
 * and the Qt version otherwise. Texts turn from UTF-8 bytes into QString on the way in, and a
 * chosen path turns back into a local path text on the way out. The slot that holds the
 * replacement has no lock, so installing and asking belong on the same thread.
 */
#include "ui/UserPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "platform/LocalPath.h"

namespace {

QString Q(const std::string& Text)
{
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

// "任务(*.crv)|*.crv" -> "任务 (*.crv)": the name and the patterns of each pair.
QString QtFilter(const std::string& Filter)
{
    // Names and patterns alternate, so "A(*.a)|*.a;*.b|B(*.c)|*.c" gives "A (*.a *.b);;B (*.c)".
    // Qt wants spaces between patterns and ";;" between filters. A last name without patterns is
    // dropped.
    const QStringList parts = Q(Filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const qsizetype paren = name.indexOf('(');
        // Cut at the first parenthesis, or the patterns would appear twice in the entry.
        if (paren >= 0) name = name.left(paren);
        out << name + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    }
    return out.join(";;");
}

QString StartPath(const std::string& FileName, const std::string& Folder)
{
    QString dir = Q(NativePath(Folder).string());
    // Without a name the path is the folder alone, so the dialog opens there and proposes no file.
    if (FileName.empty()) return dir;
    return dir + "/" + Q(FileName);
}

std::optional<std::string> Chosen(const QString& Path)
{
    // Qt reports a cancelled dialog as an empty path.
    if (Path.isEmpty()) return std::nullopt;
    const QByteArray bytes = Path.toUtf8();
    return LocalText(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), false);
}

class TRealPrompts : public TUserPrompts {
public:
    void ShowMessage(const std::string& Text, const std::string& Caption) override
    {
        QMessageBox::information(QApplication::activeWindow(), Q(Caption), Q(Text));
    }
    bool ConfirmOkCancel(const std::string& Text, const std::string& Caption) override
    {
        return QMessageBox::question(QApplication::activeWindow(), Q(Caption), Q(Text),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    bool AskYesNo(const std::string& Text, const std::string& Caption) override
    {
        return QMessageBox::question(QApplication::activeWindow(), Q(Caption), Q(Text),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    std::optional<std::string> OpenFile(const std::string& Filter, const std::string& FileName,
                                        const std::string& Folder) override
    {
        // A name with a wildcard, such as "*.crv", is a pattern and not a file to propose, so only
        // the folder is passed on.
        return Chosen(QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(),
                                                   StartPath(FileName.find('*') == std::string::npos ? FileName : "", Folder),
                                                   QtFilter(Filter)));
    }
    std::optional<std::string> SaveFile(const std::string& Filter, const std::string& FileName,
                                        const std::string& Folder) override
    {
        return Chosen(QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), StartPath(FileName, Folder),
                                                   QtFilter(Filter)));
    }
};

// A static inside the function exists from its first use, whatever the order in which other static
// objects are built.
std::shared_ptr<TUserPrompts>& Installed()
{
    static std::shared_ptr<TUserPrompts> prompts;
    return prompts;
}

} // namespace

TUserPrompts& Prompts()
{
    static TRealPrompts real;
    // The caller gets a plain reference and no share in the ownership: it must not be kept across
    // a SetPrompts call, which may destroy the object behind it.
    if (auto& p = Installed()) return *p;
    return real;
}

void SetPrompts(std::shared_ptr<TUserPrompts> Replacement)
{
    Installed() = std::move(Replacement);
}
