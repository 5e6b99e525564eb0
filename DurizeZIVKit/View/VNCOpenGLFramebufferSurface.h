#pragma once

#include "VNCDamageAccumulator.h"

#include "Framebuffer/VNCFramebuffer.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <functional>
#include <memory>

// The GPU drawing path: a texture of the framebuffer's size, updated with only the changed
// regions, drawn as one textured quad over the whole surface (linear filtering when its size
// differs from the framebuffer's, nearest at actual size). The view places it over its picture
// rectangle and sends it no input: mouse events pass through to the view.
//
// UI thread only. The framebuffer's read lock is held only while changed rows are uploaded.
class VNCOpenGLFramebufferSurface final : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    struct Hooks {
        std::function<VNCDamageAccumulator::Damage()> takeDamage;
        // After a frame was drawn; the time its oldest change arrived (default when none).
        std::function<void(VNCDamageAccumulator::Clock::time_point)> didPaint;
        // The texture could not be made: the view falls back to its image path for good.
        std::function<void()> didFail;
    };

    VNCOpenGLFramebufferSurface(std::weak_ptr<VNCFramebuffer> framebuffer, Hooks hooks, QWidget* parent);
    ~VNCOpenGLFramebufferSurface() override;

protected:
    void initializeGL() override;
    void paintGL() override;

private slots:
    void cleanUp();

private:
    bool makeTexture();
    void upload(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage);
    void releaseResources();
    void fail();

    const std::weak_ptr<VNCFramebuffer> framebuffer_;
    const Hooks hooks_;
    const int width_, height_;
    QOpenGLShaderProgram program_;
    QOpenGLBuffer quad_{QOpenGLBuffer::VertexBuffer};
    GLuint texture_ = 0;
    bool hasUnpackRowLength_ = false;
    bool needsFullUpload_ = true;
    bool failed_ = false;
};
