// quorvex-enhanced-screenshots DIRECTORY: renders the enhanced page offscreen into PNG
// files over a scratch disk image posing as a USB disk: once while it makes 100 floppy
// blocks (the lamps lit), once afterwards with block 2 renamed and current.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/texts.h"
#include "blocks/enhanced_page.h"
#include "gui/qt/enhanced_page_widget.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/sheet_dialog.h"
#include "platform/image/image_backend.h"
#include "platform/linux/host.h"

namespace {

using quorvex::gui::LampWidget;

// Presses the default button of every message box the page opens, as a user saying yes.
class Answerer {
 public:
  Answerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box == answered_.data()) return;
      answered_ = box;
      if (QAbstractButton* button = box->defaultButton()) button->click();
    });
    timer_.start(5);
  }

 private:
  QTimer timer_;
  QPointer<QMessageBox> answered_;
};

// Calls `shown` each time `widget` is shown.
class ShowWatcher final : public QObject {
 public:
  ShowWatcher(QWidget* widget, std::function<void()> shown) : shown_(std::move(shown)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) shown_();
    return false;
  }

 private:
  std::function<void()> shown_;
};

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

bool Save(QWidget& widget, const QString& file) {
  const bool saved = widget.grab().save(file, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "could not write", file.toUtf8().constData());
  return saved;
}

template <typename Widget>
Widget* Control(QWidget* page, int control) {
  return page->findChild<Widget*>(QString::number(control));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvex-enhanced-screenshots DIRECTORY\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  quorvex::SetLanguageFlag(quorvex::kEnglish);
  quorvex::InitialiseLinuxHost({.traceToStandardError = false});
  QTemporaryDir scratch;
  const std::string image = QDir(scratch.path()).filePath("stick.img").toStdString();
  // Room for 106 blocks of 1.44M: the page makes its 100.
  if (!scratch.isValid() || quorvex::CreateSparseImage(image, 160ull << 20) != 0) {
    std::fprintf(stderr, "quorvex-enhanced-screenshots: could not make the scratch image\n");
    return 1;
  }

  quorvex::gui::GuiHost host({.images = {image}});
  quorvex::gui::SheetDialog sheet(host);
  sheet.show();
  sheet.Tabs()->setCurrentIndex(1);
  QWidget* page = sheet.Tabs()->widget(1);
  const auto idle = [&sheet] {
    const quorvex::SheetPageLogic* logic = sheet.Presenter().Page(1);
    return logic != nullptr && !logic->JobRunning();
  };
  const auto settle = [] { WaitUntil([] { return false; }, 100); };
  Answerer answerer;

  Control<QCheckBox>(page, quorvex::kEnhancedServiceBox)->click();
  if (!WaitUntil(idle)) return 1;
  settle();

  // While the job runs: as the lamps come up.
  auto* controls = page->findChild<quorvex::gui::QtEnhancedControls*>();
  auto* lamp = Control<LampWidget>(page, quorvex::kFirstLampControl);
  if (controls == nullptr || lamp == nullptr) return 1;
  Control<QLineEdit>(page, quorvex::kEnhancedCountField)->setText("100");
  // The job's worker never waits for the page and may end before the lamp timer's first
  // tick, so the picture is taken as the lamps come up, with their first frame painted.
  bool saved = false;
  // The last lamp comes up last.
  ShowWatcher watcher(Control<LampWidget>(page, quorvex::kFirstLampControl + quorvex::kLampCount - 1), [&] {
    if (saved) return;
    // The frame the page's first tick paints.
    quorvex::ProgressLamp first;
    first.Start(quorvex::LampUser::Job);
    const quorvex::LampFrame frame = first.NextFrame();
    for (int i = 0; i < quorvex::kLampCount; ++i) {
      if (auto* each = Control<LampWidget>(page, quorvex::kFirstLampControl + i)) {
        each->ShowFrame(frame.fill[static_cast<std::size_t>(i)], i == frame.outlined);
      }
    }
    saved = Save(sheet, out.filePath("enhanced-page-job.png"));
  });
  Control<QPushButton>(page, quorvex::kEnhancedMake)->click();
  const bool missed = !WaitUntil([&] { return saved || idle(); }) || !saved;
  if (missed || !WaitUntil(idle)) {
    std::fprintf(stderr, "quorvex-enhanced-screenshots: the job ended before the lamps were caught\n");
    return 1;
  }
  settle();

  // Afterwards: two steps on, and the block renamed.
  for (int step = 0; step < 2; ++step) {
    Control<QPushButton>(page, quorvex::kEnhancedNext)->click();
    settle();
  }
  auto* identifier = Control<QLineEdit>(page, quorvex::kEnhancedIdentifierField);
  identifier->setText("DRAWINGS");
  Control<QPushButton>(page, quorvex::kEnhancedIdentifierButton)->click();
  settle();
  saved = Save(sheet, out.filePath("enhanced-page.png")) && saved;

  return saved ? 0 : 1;
}
