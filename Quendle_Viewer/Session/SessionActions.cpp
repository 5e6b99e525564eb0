#include "SessionActions.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QWidget>

#include "SessionControls.h"
#include "SessionIcons.h"
#include "SessionModel.h"
#include "SessionPresentation.h"

namespace {

using Symbol = SessionPresentation::Symbol;

QAction* makeAction(const QString& text, QObject* parent) {
    auto* action = new QAction(text, parent);
    action->setIconText(text);
    return action;
}

}  // namespace

SessionActions::SessionActions(SessionModel* session, SessionControls* controls, QWidget* parent)
    : QObject(parent), session_(session), controls_(controls) {
    const QColor iconColour = SessionIcons::primary(parent->palette());

    scaling_ = makeAction(QString(), this);
    connect(scaling_, &QAction::triggered, this, [this] { session_->setScalesToFit(!session_->scalesToFit()); });

    resizeRemote_ = makeAction(QStringLiteral("Resize the remote screen to the window"), this);
    resizeRemote_->setCheckable(true);
    resizeRemote_->setToolTip(QStringLiteral("Ask the server to make its screen the size of this window"));
    connect(resizeRemote_, &QAction::triggered, this, [this](bool on) { session_->setResizesRemoteScreen(on); });

    disconnect_ = makeAction(QStringLiteral("Disconnect"), this);
    disconnect_->setIcon(SessionIcons::icon(Symbol::disconnect, iconColour));
    disconnect_->setToolTip(QStringLiteral("End this session"));
    connect(disconnect_, &QAction::triggered, this, [this] { session_->disconnect(); });

    // F11 and F8 carry no modifier, so no forwarding mode sends them to the server: they stay local.
    fullScreen_ = makeAction(QStringLiteral("Full Screen"), this);
    fullScreen_->setCheckable(true);
    fullScreen_->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreen_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    fullScreen_->setIcon(SessionIcons::icon(Symbol::fullScreen, iconColour));
    fullScreen_->setToolTip(QStringLiteral("Show the remote screen on the whole monitor (F11)"));
    connect(fullScreen_, &QAction::toggled, controls_, &SessionControls::setFullScreen);

    viewOnly_ = makeAction(QStringLiteral("View Only"), this);
    viewOnly_->setCheckable(true);
    viewOnly_->setIcon(SessionIcons::icon(Symbol::viewOnly, iconColour));
    viewOnly_->setToolTip(QStringLiteral("Watch the remote screen without sending it your keyboard and mouse"));
    connect(viewOnly_, &QAction::toggled, controls_, &SessionControls::setViewOnly);

    showMenu_ = makeAction(QStringLiteral("Session Menu"), this);
    showMenu_->setShortcut(QKeySequence(Qt::Key_F8));
    showMenu_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(showMenu_, &QAction::triggered, this, &SessionActions::menuRequested);

    menu_ = new QMenu(QStringLiteral("Session"), parent);
    menu_->setIcon(SessionIcons::icon(Symbol::keyboard, iconColour));
    menu_->addAction(fullScreen_);
    menu_->addAction(viewOnly_);
    menu_->addAction(resizeRemote_);
    menu_->addSeparator();

    sendKeysMenu_ = new QMenu(QStringLiteral("Send Keys"), menu_);
    for (const auto& combination : SessionControls::keyCombinations()) {
        auto* action = makeAction(QStringLiteral("Send %1").arg(combination.name), this);
        connect(action, &QAction::triggered, this, [this, &combination] {
            if (const auto connection = session_->live().current()) controls_->send(combination, *connection);
        });
        sendKeys_.push_back(action);
    }
    // Ctrl+Alt+Del is the one people look for; the rest are what the local desktop would take.
    menu_->addAction(sendKeys_.front());
    for (size_t i = 1; i < sendKeys_.size(); ++i) sendKeysMenu_->addAction(sendKeys_[i]);
    menu_->addMenu(sendKeysMenu_);
    menu_->addSeparator();

    forwardingMenu_ = new QMenu(QStringLiteral("Keyboard Shortcuts"), menu_);
    forwardingGroup_ = new QActionGroup(this);
    for (const auto& choice : SessionControls::forwardingChoices()) {
        auto* action = makeAction(choice.name, forwardingGroup_);
        action->setCheckable(true);
        action->setData(int(choice.mode));
        connect(action, &QAction::triggered, this, [this, mode = choice.mode] { controls_->setForwarding(mode); });
        forwardingMenu_->addAction(action);
        forwarding_.push_back(action);
    }
    menu_->addMenu(forwardingMenu_);

    connect(session_, &SessionModel::phaseChanged, this, &SessionActions::update);
    connect(session_, &SessionModel::scalesToFitChanged, this, &SessionActions::update);
    connect(session_, &SessionModel::resizesRemoteScreenChanged, this, &SessionActions::update);
    connect(controls_, &SessionControls::fullScreenChanged, this, &SessionActions::update);
    connect(controls_, &SessionControls::viewOnlyChanged, this, &SessionActions::update);
    connect(controls_, &SessionControls::forwardingChanged, this, &SessionActions::update);
    update();
}

void SessionActions::addShortcutsTo(QWidget* widget) {
    widget->addAction(fullScreen_);
    widget->addAction(showMenu_);
}

void SessionActions::update() {
    const auto scaling = SessionPresentation::scalingButton(session_->scalesToFit());
    scaling_->setText(scaling.text);
    scaling_->setIconText(scaling.text);
    scaling_->setToolTip(scaling.toolTip);
    scaling_->setIcon(SessionIcons::icon(scaling.symbol, SessionIcons::primary(menu_->palette())));
    // A remote screen the size of the window needs no scaling.
    resizeRemote_->setChecked(session_->resizesRemoteScreen());
    scaling_->setEnabled(!session_->resizesRemoteScreen());

    disconnect_->setEnabled(SessionPresentation::disconnectEnabled(session_->phase()));
    fullScreen_->setChecked(controls_->isFullScreen());
    const bool full = controls_->isFullScreen();
    fullScreen_->setText(full ? QStringLiteral("Leave Full Screen") : QStringLiteral("Full Screen"));
    fullScreen_->setIcon(SessionIcons::icon(full ? Symbol::leaveFullScreen : Symbol::fullScreen,
                                            SessionIcons::primary(menu_->palette())));
    viewOnly_->setChecked(controls_->isViewOnly());
    for (QAction* action : sendKeys_) action->setEnabled(controls_->canSendKeys());
    sendKeysMenu_->setEnabled(controls_->canSendKeys());
    for (QAction* action : forwarding_) action->setChecked(action->data().toInt() == int(controls_->forwarding()));
}
