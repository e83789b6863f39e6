#include "mainwindow/dialogs/SmallDialogs.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/Art.h"
#include "app/gui/Texts.h"
#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/Palettes.h"
#include "ui_AboutDialog.h"
#include "ui_NewFolderDialog.h"
#include "window/ControlRules.h"

namespace conveyor::mainwindow {

namespace {}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
  ui_->setupUi(this);
  setWindowTitle(QString(app::LoadText(101)).remove(QLatin1Char('&')));
  const QPixmap picture =
      app::RenderSvg(QStringLiteral(":/pictures/product.svg"), {}, devicePixelRatioF());
  ui_->id1654->setPixmap(picture);
  ui_->id1654->setAccessibleName(QStringLiteral("Product picture"));
  ui_->productLine->setText(app::LoadText(102) + QLatin1Char(' ') + app::LoadText(103));
  ui_->noticeLine->setText(
      QStringLiteral("Made by the Conveyor developers. Free to use; no warranty."));
  // The help line's cream with dark red text; under a dark theme the help
  // line's dark tint with the theme's text, which dark red would not read on.
  FollowPalette(this, [](const QPalette& inherited) {
    QPalette colours = HelpLinePalette(inherited);
    if (!IsDarkPalette(inherited)) {
      colours.setColor(QPalette::WindowText, app::FromColorRef(app::kAboutText));
      colours.setColor(QPalette::ButtonText, app::FromColorRef(app::kAboutText));
    }
    return colours;
  });
  setAutoFillBackground(true);
}

AboutDialog::~AboutDialog() = default;

NewFolderDialog::NewFolderDialog(const std::string& parentFolder, app::MessageSink& messages,
                                 QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::NewFolderDialog>()),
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
  // The name is what the user came to type.
  ui_->id1635->setFocus();

  QPushButton* ok = ui_->buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  connect(ui_->id1635, &QLineEdit::textChanged, ok,
          [ok](const QString& name) { ok->setEnabled(!name.isEmpty()); });
  connect(ok, &QPushButton::clicked, this, &NewFolderDialog::OnOk);
}

NewFolderDialog::~NewFolderDialog() = default;

void NewFolderDialog::OnOk() {
  const std::string name = ui_->id1635->text().toStdString();
  if (name.empty()) return;
  if (name.find('/') != std::string::npos) {
    // One folder, not a path. Said, not dropped as typed, so a pasted path
    // never quietly becomes another name; the name stays to be corrected.
    app::Message refusal;
    refusal.caption = std::string(app::LoadString(app::strings::kProductName));
    refusal.text = "A folder name cannot contain \"/\".";
    messages_.Show(refusal);
    ui_->id1635->setFocus();
    return;
  }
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

std::string ChooserStartFolder(const std::string& initial) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!initial.empty()) {
    // A card taken out or a folder removed since: the nearest folder above
    // that is still there keeps the user close to where they were.
    for (fs::path folder = fs::path(initial).lexically_normal(); !folder.empty();
         folder = folder.parent_path()) {
      if (fs::is_directory(folder, error)) return app::WithoutTrailingSeparator(folder.string());
      if (folder == folder.parent_path()) break;
    }
  }
  for (const QString& fallback :
       {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath()}) {
    const std::string folder = fallback.toStdString();
    if (!folder.empty() && fs::is_directory(folder, error)) return folder;
  }
  return {};
}

int ChooseFolder(QWidget* owner, const std::string& title, const std::string& startFolder,
                 std::string& result) {
  result.clear();
  const QString chosen = QFileDialog::getExistingDirectory(
      owner, QString::fromStdString(title), QString::fromStdString(ChooserStartFolder(startFolder)),
      QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return 0;
  result = app::WithTrailingSeparator(chosen.toStdString());
  return 1;
}

}  // namespace conveyor::mainwindow
