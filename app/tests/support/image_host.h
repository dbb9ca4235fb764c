#pragma once

// A loopback image host for the tests and review runs of remote pictures: "/logo.png" answers a
// small PNG and any path under "/pictures/" a picture of its own colours, "/broken.png" bytes that are no picture, "/to-file" a redirect
// to a file address and "/to-logo" one to "/logo.png"; every other path is 404. It counts the
// answered requests and keeps the paths of all of them. Include it only in tests that link cpp-httplib.

#include <httplib.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvora::app::test {

// An 8 x 6 picture of one colour as PNG bytes.
inline QByteArray pngBytes(const QColor& color = QColor(10, 120, 200)) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The ground colour of the picture served for a text (what fills its corners).
inline QColor pictureGround(const std::string& seed) {
    return QColor::fromHsv(static_cast<int>(std::hash<std::string>{}(seed) % 360), 150, 210);
}

// A 96 x 96 picture whose colours follow the text: a tinted ground with a light disc and a bar.
inline QByteArray picturePng(const std::string& seed) {
    const int hue = static_cast<int>(std::hash<std::string>{}(seed) % 360);
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(pictureGround(seed));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 40) % 360, 60, 250));
    p.drawEllipse(QPointF(48, 42), 24, 24);
    p.setBrush(QColor::fromHsv(hue, 200, 120));
    p.drawRoundedRect(QRectF(20, 72, 56, 10), 5, 5);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ImageHost {
public:
    ImageHost() : png_(pngBytes().toStdString()) {
        server_.Get("/logo.png", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req.path);
            res.set_content(png_, "image/png");
        });
        server_.Get(R"(/pictures/.+)", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req.path);
            res.set_content(picturePng(req.path).toStdString(), "image/png");
        });
        server_.Get("/broken.png", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req.path);
            res.set_content("not a picture", "image/png");
        });
        server_.Get("/to-file", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req.path);
            res.set_redirect("file:///etc/hostname");
        });
        server_.Get("/to-logo", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req.path);
            res.set_redirect(base() + "/logo.png");
        });
        server_.set_error_handler([this](const httplib::Request& req, httplib::Response&) { seen(req.path, false); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ImageHost() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    QString url(const char* path) const { return QString::fromStdString(base()) + QLatin1String(path); }
    // The paths asked for, oldest first.
    QStringList paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

    std::atomic<int> hits{0};

private:
    void seen(const std::string& path, bool answered = true) {
        if (answered) ++hits;
        std::lock_guard lock(mutex_);
        paths_ << QString::fromStdString(path);
    }

    std::string png_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    QStringList paths_;
};

}  // namespace kelvora::app::test
