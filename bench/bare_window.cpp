// The yardstick of the start-up benchmark: a bare Qt Widgets window of the main window's size,
// started like the application. Writes one line to the file named by its argument once the window
// is up, then runs until it is terminated. With --label the window also shows one line of text,
// which makes it pay for the font database as every window with text does.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("bare");
  window.setFixedSize(332, 411);  // frm1 at 96 dpi: 4980 x 5880 twips and its menu bar
  const char* marker = argc > 1 ? argv[argc - 1] : nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--label") == 0)
    (new QLabel("Initialising...", &window))->move(10, 10);
  window.show();
  QCoreApplication::processEvents();
  if (marker) {
    if (std::FILE* file = std::fopen(marker, "w")) {
      std::fputs("ready\n", file);
      std::fclose(file);
    }
  }
  return QApplication::exec();
}
