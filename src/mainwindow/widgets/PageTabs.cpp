/*
 * A tab bar and an About button share one row, and their signals are passed on as the strip's own,
 * so the window needs to know neither widget. The tab index is the page number.
 */
#include "mainwindow/widgets/PageTabs.h"

#include <QHBoxLayout>
#include <QTabBar>
#include <QToolButton>

#include "app/gui/Art.h"
#include "app/gui/Texts.h"
#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

PageTabs::PageTabs(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  tabs_ = HelpControl(window::id::kTabStrip, new QTabBar(this), QStringLiteral("Pages"));
  tabs_->setIconSize(QSize(16, 16));
  tabs_->addTab(app::SvgIcon(QStringLiteral(":/pictures/tab-convert.svg")), app::LoadText(503));
  tabs_->addTab(app::SvgIcon(QStringLiteral(":/pictures/tab-capture.svg")), app::LoadText(501));
  tabs_->setExpanding(false);
  // Connected after both tabs exist, because adding the first one already makes it current and
  // emits currentChanged.
  connect(tabs_, &QTabBar::currentChanged, this, &PageTabs::pageChosen);
  row->addWidget(tabs_);
  row->addStretch(1);
  auto* about = new QToolButton(this);
  about->setText(app::LoadText(101));
  // The '&' only marks the shortcut letter, so it is taken out of the spoken name.
  about->setAccessibleName(app::LoadText(101).remove(QLatin1Char('&')));
  about->setAutoRaise(true);
  connect(about, &QToolButton::clicked, this, &PageTabs::aboutClicked);
  row->addWidget(about);
  about_ = about;
}

int PageTabs::page() const { return tabs_->currentIndex() == 0 ? 0 : 1; }

// Emits pageChosen too, but only when the page really changes.
void PageTabs::ShowPage(int page) { tabs_->setCurrentIndex(page); }

void PageTabs::FocusTabs() { tabs_->setFocus(); }

}  // namespace conveyor::mainwindow
