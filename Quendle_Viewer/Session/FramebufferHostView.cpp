#include "FramebufferHostView.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include "VNCCAFramebufferView.h"
#include "VNCScrollView.h"

FramebufferHostView::FramebufferHostView(VNCCAFramebufferView* framebufferView, QSize framebufferSize,
                                         bool scalesToFit, QWidget* parent)
    : QWidget(parent),
      framebufferView_(framebufferView),
      scrollView_(new VNCScrollView),
      framebufferSize_(framebufferSize),
      scalesToFit_(scalesToFit),
      scrollsToTopOnNextLayout_(!scalesToFit) {
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    scrollView_->setPalette(black);
    scrollView_->setWidget(framebufferView_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollView_);
    setFocusProxy(framebufferView_);
    layOut();
}

void FramebufferHostView::setScalesToFit(bool scalesToFit) {
    if (scalesToFit_ == scalesToFit) return;
    scalesToFit_ = scalesToFit;
    scrollsToTopOnNextLayout_ = !scalesToFit;
    layOut();
}

void FramebufferHostView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void FramebufferHostView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layOut();
}

void FramebufferHostView::layOut() {
    framebufferView_->setScalingEnabled(scalesToFit_);
    if (scalesToFit_) {
        scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollView_->setWidgetResizable(true);  // the engine view takes the visible area
    } else {
        scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scrollView_->setWidgetResizable(false);
        framebufferView_->resize(framebufferSize_);
    }
    if (scrollsToTopOnNextLayout_ && isVisible()) {
        scrollsToTopOnNextLayout_ = false;
        scrollView_->horizontalScrollBar()->setValue(0);
        scrollView_->verticalScrollBar()->setValue(0);
    }
}
