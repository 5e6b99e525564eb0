#pragma once

#include "Connection/VNCConnection.h"

#include <QRectF>
#include <QSizeF>

#include <memory>

// What a framebuffer view offers to the code that shares its scroll and pointer handling: the
// geometry it draws with, its connection and the embedder's delegate. Read on the UI thread.
class VNCFramebufferView {
public:
    virtual ~VNCFramebufferView() = default;

    virtual QSizeF framebufferSize() const = 0;
    virtual std::shared_ptr<VNCConnection> connection() const = 0;
    virtual std::shared_ptr<VNCConnectionDelegate> delegate() const = 0;
    virtual const VNCConnectionSettings& settings() const = 0;
    virtual double scaleRatio() const = 0;
    virtual QRectF contentRect() const = 0;
    virtual double scrollStep() const = 0;
    virtual double accumulatedScrollDeltaX() const = 0;
    virtual double accumulatedScrollDeltaY() const = 0;
    virtual void setAccumulatedScrollDeltaX(double delta) = 0;
    virtual void setAccumulatedScrollDeltaY(double delta) = 0;
};
