// The window under load: from a click on the start button until the window has painted the
// outcome, against the pass alone, on a new slip that holds none of the done slip's items, so
// that every entry prints a "Not found" line.
#include "slip_generator.hpp"

#include "slip_cleaning/slip_cleaning.hpp"
#include "window/my_app.hpp"
#include "window/my_home_page.hpp"
#include "window/press.hpp"
#include "window/slip_choice_area.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace slip_cleaning;

// Works in a folder holding generated slips, as the program works in the folder it starts in.
class InSlipFolder {
  public:
    InSlipFolder(std::size_t items, std::size_t notFound)
        : before_(std::filesystem::current_path()) {
        const auto folder =
            std::filesystem::temp_directory_path() /
            ("slip-window-bench-" + std::to_string(items) + "-" + std::to_string(notFound));
        slip_bench::generateSlipsNoneFound(folder, items, notFound);
        std::filesystem::current_path(folder);
    }
    ~InSlipFolder() { std::filesystem::current_path(before_); }

  private:
    std::filesystem::path before_;
};

// Standard error goes to /dev/null while it lives: the lines are written, but no terminal
// slows them down.
class QuietStandardError {
  public:
    QuietStandardError() : saved_(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

  private:
    int saved_;
};

void passAlone(benchmark::State& state) {
    InSlipFolder folder(static_cast<std::size_t>(state.range(0)),
                        static_cast<std::size_t>(state.range(1)));
    cleanPackingSlip(SlipPaths{}, [](std::u16string_view) {}); // warm the page cache
    for (auto _ : state) {
        PassResult result = cleanPackingSlip(SlipPaths{}, [](std::u16string_view) {});
        benchmark::DoNotOptimize(result.counts.notFound);
    }
}

void clickToShown(benchmark::State& state) {
    InSlipFolder folder(static_cast<std::size_t>(state.range(0)),
                        static_cast<std::size_t>(state.range(1)));
    QuietStandardError quiet;
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window did not show");
        return;
    }
    auto* button = window.findChild<QAbstractButton*>("startButton");
    if (window.findChild<Press*>() == nullptr) {
        state.SkipWithError("the window has no press to follow");
        return;
    }
    // Presses follow each other at once, on slips just written: none is a double click, and
    // none waits for the slips to stand still (an operator's presses would).
    MyHomePage::pressMoment() = 0;
    SlipChoiceArea::arrivalAge() = std::chrono::milliseconds(0);
    const std::filesystem::path cleaned = std::filesystem::absolute(SlipPaths{}.cleanedSlip);
    // The pass runs on a thread of its own: a press ends once the window has shown its outcome
    // and looked at the folder again, as it does at once when the pass ends, not at the next
    // look of a poll (QTest::qWaitFor looks every 10 ms). It must have written the cleaned
    // slip, and the window must show it (the progress bar gone, the button enabled: the
    // button is disabled only for a pass that runs longer than a moment). A press that
    // cleaned nothing measures nothing: one that writes nothing within a minute ends the
    // benchmark.
    const QWidget* progress = window.findChild<QWidget*>("passProgress");
    const Press* presses = window.findChild<Press*>();
    const auto press = [&] {
        std::error_code none;
        const auto before = std::filesystem::last_write_time(cleaned, none);
        const auto written = [&] {
            std::error_code missing;
            const auto after = std::filesystem::last_write_time(cleaned, missing);
            return !missing && (none || after != before);
        };
        QEventLoop shown;
        const QMetaObject::Connection quit =
            QObject::connect(presses, &Press::outcomeShown, &shown, &QEventLoop::quit);
        QTimer::singleShot(60'000, &shown, &QEventLoop::quit);
        QTest::mouseClick(button, Qt::LeftButton);
        shown.exec();
        QObject::disconnect(quit);
        return written() && button->isEnabled() && (progress == nullptr || !progress->isVisible());
    };
    if (!press()) { // warms the page cache
        state.SkipWithError("the first press wrote no cleaned slip");
        return;
    }
    for (auto _ : state) {
        if (!press()) {
            state.SkipWithError("a press wrote no cleaned slip, or did not end");
            return;
        }
        window.repaint(); // the outcome, painted
        QCoreApplication::processEvents();
    }
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"items", "not_found"})
        ->Args({1000000, 10})
        ->Args({1000000, 10000})
        ->Args({1000000, 100000})
        ->Args({10000, 1000})
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
}
BENCHMARK(passAlone)->Apply(sizes);
BENCHMARK(clickToShown)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
