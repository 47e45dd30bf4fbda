#include <QApplication>

#include "update/dates.h"
#include "window/Unit1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);

  // The regional date settings are read once, now, and serve every date the
  // run reads or writes.
  update::DateSettings dates{update::ShortDateFormat::FromSystem()};

  TForm1 Form1(std::move(dates));
  Form1.show();
  return QApplication::exec();
}
