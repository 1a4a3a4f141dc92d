/*
 * Offers a list of files to upgrade and turns the user's ticks into one flag per row. The
 * constructor links the two buttons to different dialog results; Confirm refills the tree, runs
 * the modal loop and reads the ticks only when the result is Accepted. Row order is kept from
 * input to answer, so flag i belongs to Rows[i].
 */
#include "ui/ConfirmListUnit.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

TConfirmListDlg* ConfirmListDlg = nullptr;

namespace {

QString Q(const std::string& Text)
{
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

} // namespace

TConfirmListDlg::TConfirmListDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("ConfirmListDlg");
    setWindowTitle("ConfirmListDlg");
    resize(420, 300);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({"更新的文件", "文件大小", "版本", "日期", "文件名"});
    // One width per header label above; a new column needs a label, a width and a higher loop
    // bound.
    const int widths[] = {80, 70, 60, 60, 110};
    for (int c = 0; c < 5; ++c) ListView1->setColumnWidth(c, widths[c]);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    BitBtnOK = new QPushButton("升级", this);
    BitBtnOK->setObjectName("BitBtnOK");
    BitBtnOK->setDefault(true);
    BitBtnIgnore = new QPushButton("以后再说", this);
    BitBtnIgnore->setObjectName("BitBtnIgnore");

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    auto* panel0 = new QLabel(StatusBar1);
    panel0->setMinimumWidth(150);
    auto* panel1 = new QLabel(StatusBar1);
    panel1->setMinimumWidth(50);
    StatusBar1->addWidget(panel0);
    StatusBar1->addWidget(panel1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtnOK);
    buttons->addWidget(BitBtnIgnore);
    auto* all = new QVBoxLayout(this);
    all->addWidget(ListView1, 1);
    all->addWidget(Bevel1);
    all->addWidget(ProgressBar1);
    all->addLayout(buttons);
    all->addWidget(StatusBar1);

    connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
    // "以后再说" closes with the Ignore result: anything but OK.
    connect(BitBtnIgnore, &QPushButton::clicked, this, [this] { done(QDialogButtonBox::Ignore); });
}

std::optional<std::vector<bool>> TConfirmListDlg::Confirm(const std::vector<TConfirmRow>& Rows)
{
    // On a second call the earlier rows would otherwise stay in front and shift the flags.
    ListView1->clear();
    for (const auto& r : Rows) {
        auto* item = new QTreeWidgetItem(ListView1, {Q(r.Caption), Q(r.Size), Q(r.Version), Q(r.Date), Q(r.FileName)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The tick sits in column 0, the same column that is read back after exec().
        item->setCheckState(0, Qt::Checked);
    }
    // Escape and the window frame give Rejected, the Ignore button its own code; both end here as
    // nullopt. An empty vector is a different answer: OK on an empty list.
    if (exec() != QDialog::Accepted) return std::nullopt;
    std::vector<bool> checked;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        checked.push_back(ListView1->topLevelItem(i)->checkState(0) == Qt::Checked);
    return checked;
}
