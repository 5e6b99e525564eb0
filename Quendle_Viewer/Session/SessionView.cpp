#include "SessionView.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "FramebufferView.h"
#include "FullScreenBar.h"
#include "SessionActions.h"
#include "SessionControls.h"
#include "SessionModel.h"
#include "SessionPresentation.h"
#include "SessionPrompts.h"
#include "SessionStatusView.h"
#include "SessionToolBar.h"

SessionView::SessionView(StoredConnection stored, ConnectionStore* store, QWidget* parent)
    : QWidget(parent),
      session_(new SessionModel(std::move(stored), store, this)),
      controls_(new SessionControls(this)),
      actions_(new SessionActions(session_, controls_, this)),
      toolBar_(new SessionToolBar(session_, actions_)),
      viewOnlyBanner_(makeBanner()),
      remoteSizeBanner_(makeBanner()),
      pages_(new QStackedWidget),
      status_(new SessionStatusView),
      framebuffer_(new FramebufferView(session_)),
      fullScreenBar_(nullptr),
      prompts_(new SessionPrompts(session_, this)) {
    setWindowTitle(title());
    setAccessibleName(title());
    actions_->addShortcutsTo(this);

    viewOnlyBanner_->setText(QStringLiteral("View only — your keyboard and mouse are not sent to the server."));
    viewOnlyBanner_->setAccessibleName(viewOnlyBanner_->text());
    const auto showRemoteSizeNote = [this] {
        const QString& note = session_->remoteResize()->note();
        remoteSizeBanner_->setText(note);
        remoteSizeBanner_->setAccessibleName(note);
        remoteSizeBanner_->setVisible(!note.isEmpty());
    };
    connect(session_->remoteResize(), &RemoteResize::noteChanged, this, showRemoteSizeNote);

    pages_->addWidget(status_);
    pages_->addWidget(framebuffer_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar_);
    layout->addWidget(viewOnlyBanner_);
    layout->addWidget(remoteSizeBanner_);
    layout->addWidget(pages_, 1);
    fullScreenBar_ = new FullScreenBar(actions_->fullScreen(), this);

    connect(status_, &SessionStatusView::retryRequested, session_, &SessionModel::retry);
    connect(actions_, &SessionActions::menuRequested, this, [this] {
        QWidget* anchor = toolBar_->isVisible() ? static_cast<QWidget*>(toolBar_->menuButton()) : this;
        actions_->menu()->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    });
    for (auto signal : {&SessionModel::phaseChanged, &SessionModel::framebufferChanged,
                        &SessionModel::framebufferGenerationChanged, &SessionModel::attemptNumberChanged,
                        &SessionModel::scalesToFitChanged, &SessionModel::resizesRemoteScreenChanged})
        connect(session_, signal, this, &SessionView::showContent);
    connect(controls_, &SessionControls::viewOnlyChanged, this, &SessionView::followControls);
    connect(controls_, &SessionControls::forwardingChanged, this, &SessionView::followControls);
    connect(controls_, &SessionControls::fullScreenChanged, this, &SessionView::followFullScreen);
    showContent();
}

SessionView::~SessionView() {
    // Prompts first, so that none answers the model while it goes; then the run ends.
    delete prompts_;
    prompts_ = nullptr;
    session_->disconnect();
}

// A line of text across the window under the toolbar, in the theme's tooltip colours; hidden at first.
QLabel* SessionView::makeBanner() {
    auto* banner = new QLabel;
    banner->setAutoFillBackground(true);
    banner->setBackgroundRole(QPalette::ToolTipBase);
    banner->setForegroundRole(QPalette::ToolTipText);
    banner->setAlignment(Qt::AlignCenter);
    banner->setWordWrap(true);
    const int margin = fontMetrics().height() / 3;
    banner->setContentsMargins(margin, margin, margin, margin);
    banner->hide();
    return banner;
}

QString SessionView::title() const { return QString::fromStdString(session_->connectionName()); }

QToolBar* SessionView::toolBar() const { return toolBar_; }

QWidget* SessionView::currentContent() const { return pages_->currentWidget(); }

void SessionView::showContent() {
    const auto content = SessionPresentation::content(session_->phase(), session_->framebuffer() != nullptr);
    if (content.kind == SessionPresentation::Content::Kind::screen) {
        const QString before = framebuffer_->identity();
        const bool wasShown = pages_->currentWidget() == framebuffer_;
        framebuffer_->refresh();
        pages_->setCurrentWidget(framebuffer_);
        // A new remote screen takes the keyboard, so typing goes to the server.
        if ((!wasShown || before != framebuffer_->identity()) && framebuffer_->host()) framebuffer_->setFocus();
        return;
    }
    status_->show(content);
    const bool wasShown = pages_->currentWidget() == status_;
    pages_->setCurrentWidget(status_);
    if (content.kind == SessionPresentation::Content::Kind::message && (!wasShown || !status_->button()->hasFocus()))
        status_->button()->setFocus();
}

void SessionView::followControls() {
    framebuffer_->setInputMode(controls_->inputMode());
    viewOnlyBanner_->setVisible(controls_->isViewOnly() && !controls_->isFullScreen());
    fullScreenBar_->setViewOnly(controls_->isViewOnly());
}

void SessionView::followFullScreen() {
    const bool full = controls_->isFullScreen();
    QWidget* window = this->window();
    toolBar_->setVisible(!full);
    if (full) {
        stateBeforeFullScreen_ = window->windowState() & ~Qt::WindowFullScreen;
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    } else if (window->windowState() & Qt::WindowFullScreen) {
        window->setWindowState(stateBeforeFullScreen_);
    }
    followControls();
    fullScreenBar_->setActive(full);
    emit fullScreenChanged(full);
    if (framebuffer_->host()) framebuffer_->setFocus();
}

void SessionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWidget* window = this->window(); window != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window;
        window->installEventFilter(this);
    }
    if (started_) return;
    started_ = true;
    if (session_->phase().is(SessionPhase::Kind::idle)) session_->start();
}

void SessionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window hides spontaneously; only the program hiding the view ends the session.
    if (!event->spontaneous()) session_->disconnect();
}

void SessionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (fullScreenBar_->isVisible()) fullScreenBar_->reveal();
}

bool SessionView::eventFilter(QObject* watched, QEvent* event) {
    // The window left full screen by other means (the desktop, a window manager's key).
    if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange && controls_->isFullScreen() &&
        !(watchedWindow_->windowState() & Qt::WindowFullScreen))
        controls_->setFullScreen(false);
    return QWidget::eventFilter(watched, event);
}
