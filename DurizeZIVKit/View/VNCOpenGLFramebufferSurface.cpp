#include "VNCOpenGLFramebufferSurface.h"

#include <QOpenGLContext>
#include <QTimer>

namespace {

constexpr const char* vertexShader = R"(
attribute vec2 position;
varying vec2 textureCoordinate;
void main() {
    textureCoordinate = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// The framebuffer's bytes are blue, green, red, alpha; uploaded as RGBA, they are swizzled here,
// which works on desktop GL and GLES alike.
constexpr const char* fragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D framebuffer;
varying vec2 textureCoordinate;
void main() {
    gl_FragColor = vec4(texture2D(framebuffer, textureCoordinate).bgr, 1.0);
}
)";

constexpr GLfloat quadVertices[] = {-1, -1, 1, -1, -1, 1, 1, 1};

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

}  // namespace

VNCOpenGLFramebufferSurface::VNCOpenGLFramebufferSurface(std::weak_ptr<VNCFramebuffer> framebuffer, Hooks hooks,
                                                         QWidget* parent)
    : QOpenGLWidget(parent),
      framebuffer_(std::move(framebuffer)),
      hooks_(std::move(hooks)),
      width_([&] { auto fb = framebuffer_.lock(); return fb ? int(fb->size().width) : 0; }()),
      height_([&] { auto fb = framebuffer_.lock(); return fb ? int(fb->size().height) : 0; }()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
}

VNCOpenGLFramebufferSurface::~VNCOpenGLFramebufferSurface() {
    if (!context()) return;
    // The context outlives this object's part of the destruction: its signal must not reach it.
    disconnect(context(), nullptr, this, nullptr);
    cleanUp();
}

void VNCOpenGLFramebufferSurface::cleanUp() {
    makeCurrent();
    releaseResources();
    doneCurrent();
}

void VNCOpenGLFramebufferSurface::releaseResources() {
    if (texture_) glDeleteTextures(1, &texture_);
    texture_ = 0;
    quad_.destroy();
    program_.removeAllShaders();
}

void VNCOpenGLFramebufferSurface::fail() {
    if (failed_) return;
    failed_ = true;
    // Not from inside paintGL: the view deletes this surface when it falls back.
    QTimer::singleShot(0, this, [this] { hooks_.didFail(); });
}

void VNCOpenGLFramebufferSurface::initializeGL() {
    // Called again with a new context after the surface moves to another window.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VNCOpenGLFramebufferSurface::cleanUp,
            Qt::UniqueConnection);
    initializeOpenGLFunctions();
    texture_ = 0;
    needsFullUpload_ = true;
    const QSurfaceFormat format = context()->format();
    hasUnpackRowLength_ = !context()->isOpenGLES() || format.majorVersion() >= 3;
    if (!program_.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader) ||
        !program_.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader) ||
        !(program_.bindAttributeLocation("position", 0), program_.link()) || !quad_.create()) {
        fail();
        return;
    }
    quad_.bind();
    quad_.allocate(quadVertices, sizeof(quadVertices));
    quad_.release();
    if (!makeTexture()) fail();
}

bool VNCOpenGLFramebufferSurface::makeTexture() {
    if (width_ < 1 || height_ < 1) return false;
    GLint maximumSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximumSize);
    if (width_ > maximumSize || height_ > maximumSize) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return texture_ != 0 && glGetError() == GL_NO_ERROR;
}

void VNCOpenGLFramebufferSurface::upload(VNCFramebuffer& framebuffer, const VNCDamageAccumulator::Damage& damage) {
    const QRect full(0, 0, width_, height_);
    const size_t rowBytes = size_t(width_) * 4;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    auto& allocator = *framebuffer.allocator();
    allocator.lockReadOnly();
    const uint8_t* pixels = framebuffer.surfaceAddress();
    const auto uploadRect = [&](QRect r) {
        r = r.intersected(full);
        if (r.isEmpty()) return;
        if (!hasUnpackRowLength_) r = QRect(0, r.y(), width_, r.height());  // whole rows, no stride
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x(), r.y(), r.width(), r.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels + size_t(r.y()) * rowBytes + size_t(r.x()) * 4);
    };
    if (hasUnpackRowLength_) glPixelStorei(GL_UNPACK_ROW_LENGTH, width_);
    if (needsFullUpload_) {
        uploadRect(full);
    } else {
        for (const QRect& r : damage) uploadRect(r);
    }
    allocator.unlockReadOnly();
    if (hasUnpackRowLength_) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    needsFullUpload_ = false;
}

void VNCOpenGLFramebufferSurface::paintGL() {
    const VNCDamageAccumulator::Damage damage = hooks_.takeDamage();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto framebuffer = framebuffer_.lock();
    if (failed_ || !texture_ || !framebuffer || !framebuffer->hasBeenUpdatedAtLeastOnce()) {
        hooks_.didPaint(damage.oldest);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    upload(*framebuffer, damage);

    const qreal ratio = devicePixelRatioF();
    const bool actualSize = qRound(width() * ratio) == width_ && qRound(height() * ratio) == height_;
    const GLint filter = actualSize ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

    program_.bind();
    program_.setUniformValue("framebuffer", 0);
    glActiveTexture(GL_TEXTURE0);
    quad_.bind();
    program_.enableAttributeArray(0);
    program_.setAttributeBuffer(0, GL_FLOAT, 0, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_.disableAttributeArray(0);
    quad_.release();
    program_.release();
    hooks_.didPaint(damage.oldest);
}
