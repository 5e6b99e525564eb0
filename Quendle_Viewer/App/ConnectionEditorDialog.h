#pragma once

#include <QDialog>
#include <QPointer>

#include "ConnectionEditorModel.h"
#include "ConnectionStore.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The sheet that creates or changes one connection. Lays out the editor model's fields and shows its
// texts; Save hands the model's connection and secrets to the store and closes. Open it with open().
class ConnectionEditorDialog final : public QDialog {
    Q_OBJECT

public:
    ConnectionEditorDialog(const StoredConnection& connection, ConnectionStore* store, QWidget* parent = nullptr);

    ConnectionEditorModel* model() const { return model_; }
    QPushButton* saveButton() const;

private:
    QLineEdit* addLineEdit(const QString& accessibleName, const QString& placeholder = {});
    QLineEdit* addPortEdit(const QString& accessibleName);
    QWidget* pair(QLineEdit* host, QLineEdit* port);
    void refresh();
    void save();

    QPointer<ConnectionStore> store_;
    ConnectionEditorModel* model_;

    QFormLayout* form_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLabel* kindHelp_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QWidget* server_ = nullptr;
    QLabel* serverLabel_ = nullptr;
    QLineEdit* sshHost_ = nullptr;
    QLineEdit* sshPort_ = nullptr;
    QWidget* sshServer_ = nullptr;
    QLineEdit* sshUsername_ = nullptr;
    QLineEdit* sshPassword_ = nullptr;
    QLineEdit* repeaterHost_ = nullptr;
    QLineEdit* repeaterPort_ = nullptr;
    QWidget* repeater_ = nullptr;
    QLineEdit* identifier_ = nullptr;
    QLineEdit* listenPort_ = nullptr;
    QComboBox* signInWith_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QWidget* truncation_ = nullptr;
    QLabel* truncationText_ = nullptr;
    QWidget* unreadableNote_ = nullptr;
    QPushButton* signInHelpButton_ = nullptr;
    QLabel* signInHelp_ = nullptr;
    QCheckBox* sharesClipboard_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};
