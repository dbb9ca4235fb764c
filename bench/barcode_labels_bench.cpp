// Barcode label sheets of 1 000 and 5 000 labels, on A4 and on a 58 mm roll, against a baseline
// measured in the same run: as many bare Code 128 encoder calls.
//   build time        the sheet built on the worker, from the request to the bytes
//   PDF size          bytes of the finished document
//   peak memory       the process's peak resident size during the build, above its size before
//   event-loop delay  the longest gap between 5 ms ticks of a UI-thread timer while it waits
// Run it from the release build: bench/bench_barcode_labels
#include <QApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "core/formats/code128.h"
#include "screens/products/barcode_sheet_pdf.h"
#include "screens/products/label_sheet_export.h"

using namespace kelvora::app;

namespace {

// VmHWM and VmRSS of /proc/self/status, in KiB; writing "5" to clear_refs resets the peak.
long statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

BarcodeSheetRequest requestOf(int count, BarcodePaperSize paper, const LabelSheetAssets& assets) {
    BarcodeSheetRequest r;
    r.logoPng = assets.logoPng;
    r.regularFont = assets.regularFont;
    r.fallbackFont = assets.fallbackFont;
    r.storeName = QStringLiteral("Green Valley Market");
    r.layout = BarcodeSheetLayout::defaultsFor(paper);
    r.items.reserve(count);
    for (int i = 0; i < count; ++i)
        r.items.append({QStringLiteral("Product number %1").arg(i + 1), QStringLiteral("KLV-%1").arg(400000 + i)});
    return r;
}

struct Figures {
    double buildMs = 0;
    qsizetype pdfBytes = 0;
    long peakKb = 0;
    qint64 worstGapMs = 0;
};

QCoro::Task<Figures> measure(BarcodeSheetRequest request) {
    Figures f;
    QElapsedTimer ticks;
    qint64 last = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = ticks.elapsed();
        f.worstGapMs = std::max(f.worstGapMs, now - last);
        last = now;
    });
    const long before = statusKb("VmRSS:");
    resetPeak();
    ticks.start();
    timer.start();
    QElapsedTimer clock;
    clock.start();
    auto build = buildBarcodeSheetPdfOnWorker(std::move(request));
    const QByteArray pdf = co_await std::move(build);
    f.buildMs = double(clock.nsecsElapsed()) / 1e6;
    timer.stop();
    f.worstGapMs = std::max(f.worstGapMs, ticks.elapsed() - last);
    f.pdfBytes = pdf.size();
    f.peakKb = statusKb("VmHWM:") - before;
    co_return f;
}

double bareEncoderMs(int count) {
    QElapsedTimer clock;
    clock.start();
    qint64 bars = 0;
    for (int i = 0; i < count; ++i) bars += encodeCode128(QStringLiteral("KLV-%1").arg(400000 + i)).bars.size();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (bars == 0) std::printf("no bars\n");
    return ms;
}

QCoro::Task<int> run() {
    const LabelSheetAssets assets = loadLabelSheetAssets();
    std::printf("%-6s %-6s %12s %12s %10s %12s %12s %10s\n", "labels", "paper", "build ms", "encoder ms", "ratio",
                "PDF KiB", "peak KiB", "loop gap");
    for (int count : {1000, 5000}) {
        for (BarcodePaperSize paper : {BarcodePaperSize::a4, BarcodePaperSize::roll58}) {
            const double baseline = bareEncoderMs(count);
            auto task = measure(requestOf(count, paper, assets));
            const Figures f = co_await std::move(task);
            std::printf("%-6d %-6s %12.1f %12.1f %9.1fx %12.1f %12ld %8lld ms\n", count, qPrintable(paperIdentifier(paper)),
                        f.buildMs, baseline, baseline > 0 ? f.buildMs / baseline : 0.0, f.pdfBytes / 1024.0, f.peakKb,
                        static_cast<long long>(f.worstGapMs));
            std::fflush(stdout);
        }
    }
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rc = 0;
    QTimer::singleShot(0, &app, [&] {
        [](int& rc, QApplication& app) -> QCoro::Task<void> {
            auto task = run();
            rc = co_await std::move(task);
            app.exit(rc);
        }(rc, app);
    });
    app.exec();
    return rc;
}
