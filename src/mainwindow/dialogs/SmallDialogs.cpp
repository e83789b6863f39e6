#include "mainwindow/dialogs/SmallDialogs.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFileDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <cerrno>

#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/Art.h"
#include "mainwindow/widgets/Controls.h"
#include "ui_CAboutDlg.h"
#include "ui_CNewFolderDlg.h"
#include "window/ControlRules.h"

namespace conveyor::mainwindow {

namespace {
QString Text(int id) {
  return QString::fromUtf8(app::LoadString(id).data(),
                           static_cast<qsizetype>(app::LoadString(id).size()));
}
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::CAboutDlg>()) {
  ui_->setupUi(this);
  setWindowTitle(QString(Text(101)).remove(QLatin1Char('&')));
  const QPixmap picture =
      app::RenderSvg(QStringLiteral(":/pictures/product.svg"), {}, devicePixelRatioF());
  ui_->id1654->setPixmap(picture);
  ui_->id1654->setAccessibleName(QStringLiteral("Product picture"));
  ui_->productLine->setText(Text(102) + QLatin1Char(' ') + Text(103));
  ui_->noticeLine->setText(
      QStringLiteral("Made by the Conveyor developers. Free to use; no warranty."));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, app::FromColorRef(app::kHelpBackground));
  colours.setColor(QPalette::WindowText, app::FromColorRef(app::kAboutText));
  colours.setColor(QPalette::ButtonText, app::FromColorRef(app::kAboutText));
  setPalette(colours);
  setAutoFillBackground(true);
}

CAboutDlg::~CAboutDlg() = default;

CNewFolderDlg::CNewFolderDlg(const std::string& parentFolder, app::MessageSink& messages,
                             QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CNewFolderDlg>()),
      messages_(messages),
      parentFolder_(app::WithTrailingSeparator(parentFolder)) {
  ui_->setupUi(this);
  ui_->id1636->setText(QString::fromStdString(parentFolder_));
  QPalette field = ui_->id1636->palette();
  field.setColor(QPalette::Base, palette().color(QPalette::Button));
  field.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  ui_->id1636->setPalette(field);

  struct statvfs volume {};
  const long maxName =
      ::statvfs(parentFolder_.c_str(), &volume) == 0 ? static_cast<long>(volume.f_namemax) : 255;
  nameLimit_ = window::NewFolderNameLimit(maxName, parentFolder_.size());
  if (nameLimit_ <= 0)
    ui_->id1635->setEnabled(false);
  else
    ui_->id1635->setMaxLength(nameLimit_);
  // One folder, not a path: no separators.
  ui_->id1635->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^/]*")), this));

  QPushButton* ok = ui_->buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  connect(ui_->id1635, &QLineEdit::textChanged, ok,
          [ok](const QString& name) { ok->setEnabled(!name.isEmpty()); });
  connect(ok, &QPushButton::clicked, this, &CNewFolderDlg::OnOk);
}

CNewFolderDlg::~CNewFolderDlg() = default;

void CNewFolderDlg::OnOk() {
  const std::string name = ui_->id1635->text().toStdString();
  if (name.empty()) return;
  if (app::ReportMessage(messages_, name, app::message::kFolderCreate, std::nullopt,
                         app::BoxStyle::YesNo, false, 0) != app::kIdYes)
    return;
  const std::string full = parentFolder_ + name;
  int error = 0;
  if (name == "." || name == "..") {
    error = EINVAL;
  } else if (::mkdir(full.c_str(), 0777) != 0) {
    error = errno;
    struct stat st {};
    // A folder of that name is as good as a new one; a file of that name is not.
    if (error == EEXIST && ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) error = 0;
  }
  if (error != 0) {
    parentFolder_.clear();
    app::ReportMessage(messages_, std::nullopt, app::message::kCreateError, std::nullopt,
                       app::BoxStyle::Ok, true, error);
  } else {
    parentFolder_ = full;
  }
  accept();
}

int ChooseFolder(QWidget* owner, const std::string& title, const std::string& startFolder,
                 std::string& result) {
  result.clear();
  const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title),
                                                           QString::fromStdString(startFolder),
                                                           QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return 0;
  result = app::WithTrailingSeparator(chosen.toStdString());
  return 1;
}

}  // namespace conveyor::mainwindow
