/*
 * Carries out the player's view calls on plain Qt widgets and hands window events back to the
 * player. The splash and progress views each hold a separate window, place its parts by absolute
 * coordinates and repaint it as soon as it is shown. The main window keeps its control bar and
 * client widget in place through one layout routine, run after a resize, a bar change or a new
 * client widget. Its methods that change window flags share a marker, so that the hide and show
 * this costs does not reach the player as a new show or activation.
 */
#include "player/qt/QtPlayerWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

#include "player/qt/QtUserInterface.h"

namespace brv {

namespace {

// A child widget does not paint its own background by default, so the palette colour shows only
// with the automatic fill switched on.
void SetWhite(QWidget* w) {
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, Qt::white);
  w->setPalette(palette);
}

// The window must have its final size before this call, since half of it is subtracted from the
// centre. With an available area of 1920 by 1080 at the origin the centre is (959, 539), so a
// window of 212 by 47 goes to (853, 516). Without a screen the window stays where it is.
void CentreOnScreen(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

// ---- splash

QtSplashView::QtSplashView() : window_(new QWidget()) {
  window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window_->setObjectName(QStringLiteral("FormSplash"));
  window_->setFont(QFont(QStringLiteral("Tahoma")));
  SetWhite(window_);
  // The panel, the picture and the text all descend from window_, so deleting window_ frees them
  // too and the destructor need not touch them.
  panelImg_ = new QFrame(window_);
  panelImg_->setObjectName(QStringLiteral("PanelImg"));
  panelImg_->setFrameStyle(QFrame::Box | QFrame::Plain);
  panelImg_->setLineWidth(1);
  image_ = new QLabel(panelImg_);
  image_->setObjectName(QStringLiteral("ImageSplash"));
  image_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  panelText_ = new QWidget(panelImg_);
  panelText_->setObjectName(QStringLiteral("PanelText"));
  SetWhite(panelText_);
  labelVersion_ = new QLabel(QStringLiteral("Version"), panelText_);
  labelVersion_->setObjectName(QStringLiteral("LabelVersion"));
  window_->resize(500, 380);
}

// Hiding comes first because deleteLater leaves the window on the screen until the event loop gets
// to the deletion.
QtSplashView::~QtSplashView() {
  window_->hide();
  window_->deleteLater();
}

// Empty or undecodable bytes clear the picture instead of keeping an earlier one, and the two size
// getters then return 0. The layout is computed from those sizes, so the picture has to be loaded
// before the splash is shown.
void QtSplashView::LoadPicture(const std::vector<uint8_t>& bytes) {
  QImage picture;
  if (!bytes.empty()) picture.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  image_->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

Integer QtSplashView::PictureWidth() const {
  return image_->pixmap().isNull() ? 0 : image_->pixmap().width();
}

Integer QtSplashView::PictureHeight() const {
  return image_->pixmap().isNull() ? 0 : image_->pixmap().height();
}

// Places everything from the given layout. With a form of 403 by 361, a frame of 1 and a text
// height of 58, the picture gets 401 by 301 at (1, 1) and the text panel starts at y 302 and ends
// just above the bottom border line.
void QtSplashView::ShowSplash(const SplashLayout& layout) {
  const int w = layout.formWidth, h = layout.formHeight, frame = layout.frame, text = layout.panelTextHeight;
  window_->setFixedSize(w, h);
  panelImg_->setGeometry(0, 0, w, h);
  // Inside the panel's border: the picture above, the text panel at the bottom.
  image_->setGeometry(frame, frame, w - 2 * frame, h - 2 * frame - text);
  panelText_->setGeometry(frame, h - frame - text, w - 2 * frame, text);
  panelText_->setVisible(text > 0);
  labelVersion_->setText(ToQString(layout.versionText));
  labelVersion_->setVisible(layout.versionVisible);
  // The label takes its new text's width before the move, because the centring uses that width.
  labelVersion_->adjustSize();
  labelVersion_->move((panelText_->width() - labelVersion_->width()) / 2, 10);
  CentreOnScreen(window_);
  window_->show();
  window_->raise();
  // Draws the contents at once instead of leaving them to a later paint event, as the caller may
  // go on with work that keeps the event loop waiting.
  window_->repaint();
}

void QtSplashView::HideSplash() {
  window_->hide();
}

// ---- progress window

QtProgressView::QtProgressView() : window_(new QWidget()) {
  window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  window_->setObjectName(QStringLiteral("FormProgressLoadGif"));
  SetWhite(window_);
  window_->setFixedSize(212, 47);
  label_ = new QLabel(QStringLiteral("Loading..."), window_);
  label_->setObjectName(QStringLiteral("Label1"));
  label_->setGeometry(8, 4, 196, 16);
  bar_ = new QProgressBar(window_);
  bar_->setObjectName(QStringLiteral("AdvPictureProgress"));
  bar_->setGeometry(8, 22, 196, 20);
  bar_->setTextVisible(false);
  // A range of 0 to 1 is a still bar; the busy animation starts only when ShowProgress asks for
  // it.
  bar_->setRange(0, 1);
}

QtProgressView::~QtProgressView() {
  window_->hide();
  window_->deleteLater();
}

void QtProgressView::ShowProgress(const String& description, bool showAnimation) {
  label_->setText(ToQString(description));
  bar_->setVisible(showAnimation);
  // A bar without range runs Qt's busy animation.
  bar_->setRange(0, showAnimation ? 0 : 1);
  CentreOnScreen(window_);
  window_->show();
  window_->raise();
  window_->repaint();
}

void QtProgressView::HideProgress() {
  // Restoring a real range ends the busy state, so the hidden bar is not left animating.
  bar_->setRange(0, 1);
  window_->hide();
}

// ---- main window

QtMainWindow::QtMainWindow(EventLoop& loop) : loop_(loop) {
  setObjectName(QStringLiteral("FormMain"));
  controlBar_ = new QFrame(this);
  controlBar_->setObjectName(QStringLiteral("TrGroupBoxCtrl"));
  controlBar_->setFrameStyle(QFrame::StyledPanel);
  home_ = new QToolButton(controlBar_);
  home_->setObjectName(QStringLiteral("SpeedButtonHome"));
  home_->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
  // The button is a square with a margin of 4 pixels on each side: 40 - 8 = 32.
  home_->setGeometry(4, 4, kControlBarThickness - 8, kControlBarThickness - 8);
  // The lambda reads OnHomeClick at the moment of the click, so the player may set or replace the
  // handler after construction.
  QObject::connect(home_, &QToolButton::clicked, this, [this] { loop_.Guarded(OnHomeClick); });
  // This square of 40 by 40 is the place the bar keeps when no alignment is set.
  controlBar_->setGeometry(0, 0, kControlBarThickness, kControlBarThickness);
  controlBar_->hide();
  controlBar_->setEnabled(false);
  resize(640, 480);
  // The filter sits on the application, not on this window, because a focused child may take a key
  // release and then never pass it up to its parent.
  qApp->installEventFilter(this);
}

void QtMainWindow::SetVisible(bool visible) {
  setVisible(visible);
}

bool QtMainWindow::IsVisible() const {
  return isVisible();
}

void QtMainWindow::SetCaption(const String& caption) {
  setWindowTitle(ToQString(caption));
}

void QtMainWindow::SetClientSize(Integer width, Integer height) {
  resize(width, height);
}

// Visibility has to be set before the placement, which reads it to decide whether the client
// widget must leave room for the bar.
void QtMainWindow::SetControlBar(TAlign align, bool shown) {
  align_ = align;
  controlBar_->setVisible(shown);
  controlBar_->setEnabled(shown);
  PlaceControlBar();
}

void QtMainWindow::SetHomeHint(const String& hint) {
  home_->setToolTip(ToQString(hint));
}

// Docks the bar and gives the client widget what remains. In a window of 640 by 480, alBottom puts
// the bar at y 440 and sets the client's bottom to 439, a height of 440; the extra 1 is there
// because QRect counts its bottom and right edges as inside. A bar that is not shown is still
// placed but takes no room.
void QtMainWindow::PlaceControlBar() {
  const int t = kControlBarThickness, w = width(), h = height();
  QRect client(0, 0, w, h);
  // isVisibleTo tells whether the bar would show along with the window, so the layout is also
  // right while the window itself is hidden.
  const bool bar = controlBar_->isVisibleTo(this);
  switch (align_) {
    case TAlign::alTop:
      controlBar_->setGeometry(0, 0, w, t);
      if (bar) client.setTop(t);
      break;
    case TAlign::alBottom:
      controlBar_->setGeometry(0, h - t, w, t);
      if (bar) client.setBottom(h - t - 1);
      break;
    case TAlign::alLeft:
      controlBar_->setGeometry(0, 0, t, h);
      if (bar) client.setLeft(t);
      break;
    case TAlign::alRight:
      controlBar_->setGeometry(w - t, 0, t, h);
      if (bar) client.setRight(w - t - 1);
      break;
    case TAlign::alClient: controlBar_->setGeometry(0, 0, w, h); break;
    default: break;  // no alignment: the bar keeps its place and size
  }
  if (client_) {
    client_->setGeometry(client);
    // With alClient or no alignment the two overlap, and the bar has to stay on top to be
    // reachable.
    controlBar_->raise();
  }
}

// The pointer is stored without following the widget's lifetime, so pass null before deleting a
// client widget elsewhere. A null widget leaves only the bar to place.
void QtMainWindow::SetClientWidget(QWidget* widget) {
  client_ = widget;
  if (widget) {
    widget->setParent(this);
    // setParent hides a widget, even one that was visible before.
    widget->show();
  }
  PlaceControlBar();
}

void QtMainWindow::SetWindowState(TWindowState state) {
  // Only these two bits are cleared; others, such as full screen, survive the change. wsNormal
  // then sets neither.
  Qt::WindowStates s = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (state == TWindowState::wsMaximized) s |= Qt::WindowMaximized;
  if (state == TWindowState::wsMinimized) s |= Qt::WindowMinimized;
  setWindowState(s);
}

TWindowState QtMainWindow::GetWindowState() const {
  // Minimized is tested first because Qt can hold both bits at once, for a maximized window that
  // was then minimized.
  if (windowState() & Qt::WindowMinimized) return TWindowState::wsMinimized;
  if (windowState() & Qt::WindowMaximized) return TWindowState::wsMaximized;
  return TWindowState::wsNormal;
}

void QtMainWindow::SetSizeableBorder(bool sizeable) {
  // Nothing is done when the border is already as asked, which spares a visible window the hide
  // and show below.
  if (bool(windowFlags() & Qt::FramelessWindowHint) == !sizeable) return;
  const bool wasVisible = isVisible();
  changingFlags_ = true;
  setWindowFlag(Qt::FramelessWindowHint, !sizeable);
  // Changing a window flag hides a visible window, so it must be shown again. The marker stays set
  // until that is done, which keeps showEvent and event quiet.
  if (wasVisible) show();
  changingFlags_ = false;
}

void QtMainWindow::SetBounds(const TWindowBounds& b) { setGeometry(b.left, b.top, b.width, b.height); }

// Uses the screen the window is on, then the primary screen, and without any screen the window's
// own size at the origin.
TWindowBounds QtMainWindow::WorkArea() const {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return TWindowBounds{0, 0, width(), height()};
  const QRect area = s->availableGeometry();
  return TWindowBounds{area.x(), area.y(), area.width(), area.height()};
}

void QtMainWindow::Repaint() { update(); }

void QtMainWindow::BringToFront() {
  raise();
  activateWindow();
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyRelease) return QWidget::eventFilter(watched, e);
  // A key release that no widget takes travels up to the window: it counts once, where it first
  // arrives (the widget with the focus, or this window without one). Only pointers are compared:
  // watched may be an object of a library whose type is not known here.
  QWidget* focus = QApplication::focusWidget();
  const QObject* first = focus ? static_cast<QObject*>(focus) : static_cast<QObject*>(this);
  // The window test keeps out keys released in dialogs and other windows, which pass through this
  // filter as well.
  if (watched == first && (!focus || focus->window() == this)) {
    auto* key = static_cast<QKeyEvent*>(e);
    const Integer code = key->key() == Qt::Key_Escape ? VK_ESCAPE : key->key() == Qt::Key_F11 ? VK_F11 : 0;
    // A held key sends repeated releases; counting them would call the handler again and again for
    // one press.
    if (code != 0 && !key->isAutoRepeat()) {
      loop_.Guarded([&] {
        if (OnKeyUp) OnKeyUp(code);
      });
    }
  }
  // The event goes on whether or not it was reported, so the focused widget still gets its key.
  return QWidget::eventFilter(watched, e);
}

void QtMainWindow::SetTaskbarButton(bool shown) {
  const bool wasVisible = isVisible();
  changingFlags_ = true;
  setWindowFlag(Qt::Tool, !shown);
  if (wasVisible) show();
  changingFlags_ = false;
}

// The window stays shown as far as Qt is concerned, so IsVisible keeps its answer, but it has no
// frame, background or size left to see.
void QtMainWindow::MakeInvisible() {
  const bool wasVisible = isVisible();
  changingFlags_ = true;
  setWindowFlag(Qt::FramelessWindowHint, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
  // An explicit minimum size would stop the resize below before it reached zero.
  setMinimumSize(0, 0);
  resize(0, 0);
  if (wasVisible) show();
  changingFlags_ = false;
}

void QtMainWindow::SetIconFile(const std::string& path) {
  const QString file = QString::fromUtf8(path.c_str());
  if (!QFileInfo(file).isFile()) return;
  QIcon icon(file);
  // A file Qt cannot decode gives an icon with neither sizes nor a pixmap; the present icon is
  // then kept.
  if (icon.availableSizes().isEmpty() && icon.pixmap(32, 32).isNull()) return;
  setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
}

bool QtMainWindow::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !changingFlags_) loop_.Guarded(OnActivate);
  return QWidget::event(e);
}

void QtMainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous events come from the window system, for example when a minimized window is
  // restored, and do not count as the player showing the window.
  if (!changingFlags_ && !e->spontaneous()) loop_.Guarded(OnShow);
}

void QtMainWindow::closeEvent(QCloseEvent* e) {
  // The player closes through its loop: close handler, then destruction.
  e->ignore();
  loop_.PostMessage(WM_CLOSE);
}

void QtMainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlaceControlBar();
}

// ---- factory

QtPlayerWindows::QtPlayerWindows(EventLoop& loop) : main_(std::make_unique<QtMainWindow>(loop)) {}

// The caller owns the view, and each call makes a new window, whereas the main window is made once
// with the factory.
std::unique_ptr<SplashView> QtPlayerWindows::CreateSplashView() {
  return std::make_unique<QtSplashView>();
}

std::unique_ptr<ProgressView> QtPlayerWindows::CreateProgressView() {
  return std::make_unique<QtProgressView>();
}

}  // namespace brv
