#pragma once
// The simple settings dialog: what to download, how far, with how many
// connections. It shows the settings each time it opens and stores its
// controls when OK is pressed; the caller reads exec()'s result.
#include <QDialog>
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QShowEvent;

// A framed group of radio buttons addressed by item number, kNoItem (-1) for none.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent);
    int ItemIndex() const;
    // Selects item Index; any number that is no item clears the selection.
    void SetItemIndex(int Index);
    int Count() const;

private:
    QButtonGroup* FButtons;
};

class TSimpleSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSimpleSetDlg(QWidget* Parent = nullptr);

    TRadioGroup* RadioGroupFiletype = nullptr;
    TRadioGroup* RadioGroupPageLink = nullptr;
    TRadioGroup* RadioGroupPicAnyWhere = nullptr;
    QCheckBox* CheckBoxUpdate = nullptr;
    QLineEdit* EditLevel = nullptr;
    QLineEdit* EditNumOfThread = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Cancel

    // Fills the controls from the settings.
    void FormShow();
    // Stores the controls into the settings; a text that is not a whole number
    // shows its error and stores nothing from its step on.
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* Event) override;
};

extern TSimpleSetDlg* SimpleSetDlg;
