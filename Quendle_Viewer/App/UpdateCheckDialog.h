#pragma once

#include <QDialog>
#include <QPointer>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class Updater;

// What "Check for Updates…" shows: the updater's progress and result, the new version's notes, and
// the one next step the state allows (download it, open the checked package, stop). Non-modal.
class UpdateCheckDialog final : public QDialog {
    Q_OBJECT

public:
    explicit UpdateCheckDialog(Updater* updater, QWidget* parent = nullptr);

private:
    void refresh();

    QPointer<Updater> updater_;
    QLabel* status_;
    QPlainTextEdit* notes_;
    QProgressBar* progress_;
    QDialogButtonBox* buttons_;
    QPushButton* download_;
    QPushButton* install_;
    QPushButton* stop_;
};
