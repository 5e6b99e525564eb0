#include "SessionToolBar.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "ProtectionButton.h"
#include "SessionActions.h"
#include "SessionModel.h"
#include "SessionPresentation.h"

namespace {

void nameButtonOf(QToolBar* bar, QAction* action) {
    if (auto* button = bar->widgetForAction(action)) button->setAccessibleName(action->text());
}

}  // namespace

SessionToolBar::SessionToolBar(SessionModel* session, SessionActions* actions, QWidget* parent)
    : QToolBar(QStringLiteral("Session"), parent), session_(session), protection_(new ProtectionButton) {
    setAccessibleName(QStringLiteral("Session toolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    protectionAction_ = addWidget(protection_);
    connect(protection_, &QToolButton::clicked, this, [this] { session_->setShowingProtectionDetail(true); });
    addAction(actions->scaling());
    addAction(actions->disconnect());
    addSeparator();
    addAction(actions->viewOnly());
    addAction(actions->fullScreen());

    menuButton_ = new QToolButton;
    menuButton_->setMenu(actions->menu());
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setText(actions->menu()->title());
    menuButton_->setIcon(actions->menu()->icon());
    menuButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    menuButton_->setToolTip(QStringLiteral("Full screen, view only, keys to send and keyboard shortcuts (F8)"));
    menuButton_->setAccessibleName(QStringLiteral("Session menu"));
    addWidget(menuButton_);

    for (QAction* action : {actions->disconnect(), actions->viewOnly(), actions->fullScreen()})
        nameButtonOf(this, action);
    // Icons with tooltips, so the bar fits beside a long protection headline; view only is also
    // announced by a banner while on.
    for (QAction* action : {actions->viewOnly(), actions->fullScreen()})
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The scaling button's name follows its text.
    auto* scalingButton = widgetForAction(actions->scaling());
    const auto nameScaling = [scalingButton, scaling = actions->scaling()] {
        if (scalingButton) scalingButton->setAccessibleName(scaling->text());
    };
    connect(actions->scaling(), &QAction::changed, this, nameScaling);
    nameScaling();

    connect(session_, &SessionModel::phaseChanged, this, &SessionToolBar::update);
    connect(session_, &SessionModel::protectionChanged, this, &SessionToolBar::update);
    update();
}

void SessionToolBar::update() {
    const bool shows = SessionPresentation::showsProtection(session_->phase(), session_->protection());
    if (shows) protection_->setProtection(*session_->protection());
    protectionAction_->setVisible(shows);
}
