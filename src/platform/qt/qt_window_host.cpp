#include "platform/qt/qt_window_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWindow>

#include <malloc.h>

#include <algorithm>

#include "platform/qt/captions_font.h"
#include "platform/qt/key_codes.h"
#include "platform/qt/picture_box_widget.h"

namespace varnel::qt {

namespace {

QColor toQColor(const Rgb& c) { return QColor(c.r, c.g, c.b); }

QFont toQFont(const FontSpec& wanted) {
    const std::string family = wanted.family.empty() ? std::string("宋体") : wanted.family;
    QFont f;
    if (family == "宋体") {
        // The layout's 宋体 has ASCII of one width and Chinese in a Ming face: a
        // monospaced face for the ASCII, AR PL UMing for the rest, glyph by glyph; the
        // captions' own cut of it first, the whole face for what the cut lacks.
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QLatin1String(kCaptionsFontFamily),
                       QStringLiteral("AR PL UMing CN")});
    } else if (family == "楷体") {
        f.setFamilies({QStringLiteral("AR PL UKai CN")});
    } else {
        f.setFamily(QString::fromStdString(family));
    }
    f.setPixelSize(wanted.pixelSize > 0 ? wanted.pixelSize : 12);
    f.setBold(wanted.bold);
    // Small Chinese captions read better without hinting artefacts from a synthetic bold.
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A top-level window of the model: mainWindow is borderless and painted entirely by
// its background picture.
class WindowWidget final : public QWidget {
public:
    WindowWidget(QtWindowHost& host, ControlId id) : host_(host), id_(id) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const Control* c = host_.model().find(id_);
        if (!c || c->picture().empty()) return;
        QPainter p(this);
        p.drawPixmap(0, 0, host_.pictures().pixmap(c->picture(), std::nullopt));
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange && !isActiveWindow()) host_.model().deactivate(id_);
        if (e->type() == QEvent::WindowStateChange) {
            // The user minimised or restored it through the desktop.
            if (Control* c = host_.model().find(id_)) c->setMinimised(isMinimized());
        }
        QWidget::changeEvent(e);
    }
    // A window without a title bar is moved by dragging its body: presses that no control
    // takes (the background, captions, the display) end up here.
    void mousePressEvent(QMouseEvent* e) override {
        const Control* c = host_.model().find(id_);
        if (e->button() != Qt::LeftButton || !c || !c->borderless()) return QWidget::mousePressEvent(e);
        // The desktop moves it where it can (a window manager, Wayland); elsewhere we do.
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        dragging_ = true;
        dragOffset_ = e->globalPosition().toPoint() - pos();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_ && (e->buttons() & Qt::LeftButton))
            move(e->globalPosition().toPoint() - dragOffset_);
        else
            QWidget::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) dragging_ = false;
        QWidget::mouseReleaseEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape closes a dialog window, like its close button.
        const Control* c = host_.model().find(id_);
        if (e->key() == Qt::Key_Escape && c && c->modal()) {
            host_.model().close(id_);
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // The model decides: its close runs the window's handler and then destroys it.
        e->ignore();
        host_.model().close(id_);
    }

private:
    QtWindowHost& host_;
    ControlId id_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// A picture button: the normal picture, or the pressed one while the mouse holds it or
// while a toggle is checked. The press, the release and the click go to the model.
class PictureButtonWidget final : public QWidget {
public:
    PictureButtonWidget(QtWindowHost& host, ControlId id, QWidget* parent) : QWidget(parent), host_(host), id_(id) {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Control* c = host_.model().find(id_);
        if (!c) return;
        QPainter p(this);
        if (!c->enabled()) p.setOpacity(0.45);
        p.drawPixmap(0, 0, host_.pictures().pixmap(c->shownPicture(), c->transparentColour()));
        if (!c->caption().empty()) drawCaption(p, *c);
    }
    // A caption (the keys' labels) is printed on the picture near its lower edge, where a
    // key's face stays light when it is pressed and a black key's top ends: one line per
    // line of the caption, centred, the last one a sixth of the height above the edge; the
    // first line in the control's font, the others in its regular weight.
    void drawCaption(QPainter& p, const Control& c) {
        const QStringList lines = QString::fromStdString(c.caption()).split('\n');
        QFont first = toQFont(c.font());
        first.setHintingPreference(QFont::PreferFullHinting);
        QFont rest = first;
        rest.setBold(false);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setPen(c.foreground() ? toQColor(*c.foreground()) : QColor(Qt::black));
        int bottom = height() - std::max(2, height() / 6);
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            p.setFont(i == 0 ? first : rest);
            const QFontMetrics m(p.font());
            if (!lines[i].isEmpty())
                p.drawText(QRect(-4, bottom - m.height(), width() + 8, m.height()), Qt::AlignHCenter | Qt::AlignBottom,
                           lines[i]);
            bottom -= m.height() - 1;
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        host_.model().mouseDown(id_, toPoint(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Without mouse tracking, moves arrive only while a button is held, and Qt sends
        // them to the pressed widget wherever the pointer is: the capture a drag needs.
        if (!(e->buttons() & Qt::LeftButton)) return;
        host_.model().mouseMove(id_, toPoint(e));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        // Qt keeps the mouse grabbed by the widget the press went to, so the release
        // arrives here even when it happens over another key or outside the window.
        host_.model().mouseUp(id_, rect().contains(e->position().toPoint()));
    }

private:
    static Point toPoint(const QMouseEvent* e) {
        const QPoint p = e->position().toPoint();
        return {p.x(), p.y()};
    }
    QtWindowHost& host_;
    ControlId id_;
};

// A drawing board: its background colour and the lines drawn on it since it was cleared.
class DrawingBoardWidget final : public QWidget {
public:
    DrawingBoardWidget(QtWindowHost& host, ControlId id, QWidget* parent) : QWidget(parent), host_(host), id_(id) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const Control* c = host_.model().find(id_);
        if (!c) return;
        QPainter p(this);
        if (c->background()) p.fillRect(rect(), toQColor(*c->background()));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(toQColor(c->pen()), 2));
        for (const Line& l : c->canvasLines()) p.drawLine(l.x1, l.y1, l.x2, l.y2);
    }

private:
    QtWindowHost& host_;
    ControlId id_;
};

}  // namespace

QtWindowHost::QtWindowHost(WindowModel& model, PictureStore& pictures) : model_(model), pictures_(pictures) {
    model_.addObserver(this);
    qApp->installEventFilter(this);
    askForRepeatsWithoutReleases();
}

QtWindowHost::~QtWindowHost() {
    qApp->removeEventFilter(this);
    model_.removeObserver(this);
    for (auto& w : widgets_)
        if (w && w->isWindow()) delete w.data();
}

QWidget* QtWindowHost::widget(ControlId id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->data();
}

QWidget* QtWindowHost::dialogParent(ControlId fallback) const {
    for (auto it = modalWindows_.crbegin(); it != modalWindows_.crend(); ++it) {
        QWidget* w = widget(*it);
        if (w && w->isVisible()) return w;
    }
    return widget(fallback);
}

ControlId QtWindowHost::controlOf(const QWidget* w) const { return controls_.value(w, kNoControl); }

QWidget* QtWindowHost::make(Control& c, QWidget* parent) {
    const ControlId id = c.id();
    switch (c.kind()) {
        case ControlKind::Window: {
            auto* w = new WindowWidget(*this, id);
            w->setFocusPolicy(Qt::StrongFocus);
            return w;
        }
        case ControlKind::PictureButton: return new PictureButtonWidget(*this, id, parent);
        case ControlKind::DrawingBoard: return new DrawingBoardWidget(*this, id, parent);
        case ControlKind::PictureBox: return new PictureBoxWidget(*this, id, parent);
        case ControlKind::Label:
        case ControlKind::TransparentLabel: {
            auto* l = new QLabel(parent);
            if (c.kind() == ControlKind::TransparentLabel) {
                l->setAttribute(Qt::WA_TransparentForMouseEvents);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            } else {
                l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            }
            return l;
        }
        case ControlKind::Hyperlink: {
            // The address goes through the model's click, so the program decides how it opens.
            auto* l = new QLabel(parent);
            l->setTextFormat(Qt::RichText);
            l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
            l->setOpenExternalLinks(false);
            l->setCursor(Qt::PointingHandCursor);
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            connect(l, &QLabel::linkActivated, this, [this, id](const QString&) { model_.click(id); });
            return l;
        }
        case ControlKind::MultiLineEdit: {
            auto* e = new QPlainTextEdit(parent);
            e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            connect(e, &QPlainTextEdit::textChanged, this, [this, id, e] {
                if (syncing_) return;
                if (Control* ctl = model_.find(id)) {
                    syncing_ = true;
                    ctl->setCaption(e->toPlainText().toStdString());
                    syncing_ = false;
                }
            });
            return e;
        }
        case ControlKind::LineEdit: {
            auto* e = new QLineEdit(parent);
            e->setFrame(false);
            e->setAlignment(Qt::AlignCenter);
            e->setFocusPolicy(Qt::ClickFocus);
            e->setTextMargins(0, 0, 0, 0);
            e->setContentsMargins(0, 0, 0, 0);
            connect(e, &QLineEdit::textEdited, this, [this, id](const QString& text) {
                if (Control* ctl = model_.find(id)) {
                    syncing_ = true;
                    ctl->setCaption(text.toStdString());
                    syncing_ = false;
                }
            });
            return e;
        }
        case ControlKind::CheckBox: {
            auto* b = new QCheckBox(parent);
            b->setFocusPolicy(Qt::NoFocus);
            // On the skinned window two characters beside the box must fit in 30 pixels: a
            // small box, no gap. A dialog's check box keeps the desktop's look.
            const Control* window = model_.find(c.window());
            if (window && window->borderless())
                b->setStyleSheet(
                    QStringLiteral("QCheckBox { spacing: 1px; background: transparent; }"
                                   "QCheckBox::indicator { width: 7px; height: 7px; border: 1px solid #8a98aa;"
                                   " background: #1a2230; border-radius: 1px; }"
                                   "QCheckBox::indicator:checked { background: #5fd35f; }"));
            connect(b, &QCheckBox::clicked, this, [this, id, b](bool) {
                // The model owns the state: put the widget back and let the click flip it.
                if (Control* ctl = model_.find(id)) {
                    syncing_ = true;
                    b->setChecked(ctl->checked());
                    syncing_ = false;
                    model_.click(id);
                }
            });
            return b;
        }
        case ControlKind::ComboBox: {
            auto* cb = new QComboBox(parent);
            cb->setFocusPolicy(Qt::ClickFocus);
            connect(cb, &QComboBox::activated, this, [this, id](int index) { model_.select(id, index); });
            return cb;
        }
        case ControlKind::Slider: {
            auto* s = new QSlider(Qt::Horizontal, parent);
            s->setFocusPolicy(Qt::ClickFocus);
            connect(s, &QSlider::valueChanged, this, [this, id](int v) {
                if (syncing_) return;
                if (Control* ctl = model_.find(id)) ctl->setValue(v);
            });
            return s;
        }
        case ControlKind::GroupBox: return new QGroupBox(parent);
        case ControlKind::PushButton: {
            auto* b = new QPushButton(parent);
            connect(b, &QPushButton::clicked, this, [this, id] { model_.click(id); });
            return b;
        }
        case ControlKind::ShapeBox: return new QWidget(parent);
        case ControlKind::Timer:
        case ControlKind::FileDialog: return nullptr;
    }
    return nullptr;
}

void QtWindowHost::controlCreated(Control& c) {
    QWidget* parent = c.kind() == ControlKind::Window ? nullptr : widget(c.parent());
    if (c.kind() != ControlKind::Window && !parent) return;
    QWidget* w = make(c, parent);
    if (!w) return;
    widgets_.insert(c.id(), w);
    controls_.insert(w, c.id());
    // Qt stacks a new widget on top; the model may have placed it lower (a copy sits
    // just in front of its original).
    if (const Control* p = model_.find(c.parent())) {
        const auto& siblings = p->children();
        auto it = std::find(siblings.begin(), siblings.end(), c.id());
        if (it != siblings.end()) {
            for (++it; it != siblings.end(); ++it) {
                if (QWidget* above = widget(*it)) {
                    w->stackUnder(above);
                    break;
                }
            }
        }
    }
    applyAll(c, w);
}

void QtWindowHost::applyAll(Control& c, QWidget* w) {
    for (Property p : {Property::Title, Property::Geometry, Property::Font, Property::Colours, Property::Caption,
                       Property::Picture, Property::Items, Property::Selection, Property::Value, Property::Checked,
                       Property::Enabled, Property::Shape, Property::WindowState, Property::Visible})
        apply(c, w, p);
}

void QtWindowHost::controlChanged(Control& c, Property p) {
    if (QWidget* w = widget(c.id())) apply(c, w, p);
}

void QtWindowHost::apply(Control& c, QWidget* w, Property p) {
    const bool wasSyncing = syncing_;
    syncing_ = true;
    switch (p) {
        case Property::Geometry: {
            const Rect& r = c.geometry();
            if (c.kind() == ControlKind::Window) {
                w->setFixedSize(r.width, r.height);
            } else {
                w->setGeometry(r.left, r.top, r.width, r.height);
            }
            break;
        }
        case Property::Visible:
            if (c.kind() == ControlKind::Window && c.visible() && !w->isVisible()) {
                if (c.borderless()) w->setWindowFlag(Qt::FramelessWindowHint, true);
                // Centred the first time; shown again, a window comes back where it was.
                QScreen* screen = QGuiApplication::primaryScreen();
                if (screen && !w->property("varnelPlaced").toBool()) {
                    const QRect area = screen->availableGeometry();
                    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
                    w->setProperty("varnelPlaced", true);
                }
            }
            if (c.visible() && w->property("varnelItemsDue").toBool()) apply(c, w, Property::Items);
            w->setVisible(c.visible());
            break;
        case Property::Enabled:
            w->setEnabled(c.enabled());
            w->update();
            break;
        case Property::Title:
        case Property::Caption:
            if (c.kind() == ControlKind::Window) {
                w->setWindowTitle(QString::fromStdString(c.title()));
            } else if (c.kind() == ControlKind::Hyperlink) {
                static_cast<QLabel*>(w)->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                                     .arg(QString::fromStdString(c.tag()).toHtmlEscaped(),
                                                          QString::fromStdString(c.caption()).toHtmlEscaped()));
            } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
                const QString text = QString::fromStdString(c.caption());
                if (pe->toPlainText() != text) pe->setPlainText(text);
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                if (c.picture().empty()) l->setText(QString::fromStdString(c.caption()));
            } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
                const QString text = QString::fromStdString(c.caption());
                if (e->text() != text) e->setText(text);
            } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
                b->setText(QString::fromStdString(c.caption()));
            } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                g->setTitle(QString::fromStdString(c.caption()));
            } else if (auto* pb = qobject_cast<QPushButton*>(w)) {
                pb->setText(QString::fromStdString(c.caption()));
            } else if (c.kind() == ControlKind::PictureButton) {
                w->update();  // its caption is painted over its picture
            }
            break;
        case Property::Font: w->setFont(toQFont(c.font())); break;
        case Property::Colours: {
            QPalette pal = w->palette();
            if (c.background()) {
                pal.setColor(QPalette::Window, toQColor(*c.background()));
                pal.setColor(QPalette::Base, toQColor(*c.background()));
                w->setAutoFillBackground(c.kind() == ControlKind::Label || c.kind() == ControlKind::LineEdit);
            }
            if (c.foreground()) {
                pal.setColor(QPalette::WindowText, toQColor(*c.foreground()));
                pal.setColor(QPalette::Text, toQColor(*c.foreground()));
                if (c.kind() == ControlKind::Hyperlink) pal.setColor(QPalette::Link, toQColor(*c.foreground()));
            }
            w->setPalette(pal);
            break;
        }
        case Property::Items:
            if (auto* cb = qobject_cast<QComboBox*>(w)) {
                // A list nobody sees (mainWindow's two hold the device and instrument
                // choices) gets its items when it is first shown: 128 instruments cost
                // milliseconds of start-up.
                if (!c.visible()) {
                    w->setProperty("varnelItemsDue", true);
                    break;
                }
                w->setProperty("varnelItemsDue", false);
                // In one call: item by item, they cost milliseconds more.
                QStringList items;
                items.reserve(static_cast<qsizetype>(c.items().size()));
                for (const std::string& item : c.items()) items.append(QString::fromStdString(item));
                cb->clear();
                cb->addItems(items);
                cb->setCurrentIndex(c.selection() < cb->count() ? c.selection() : -1);
            }
            break;
        case Property::Selection:
            if (auto* cb = qobject_cast<QComboBox*>(w))
                cb->setCurrentIndex(c.selection() < cb->count() ? c.selection() : -1);
            break;
        case Property::Value:
            if (auto* s = qobject_cast<QSlider*>(w)) {
                s->setRange(c.minimum(), c.maximum());
                s->setValue(c.value());
            }
            break;
        case Property::Checked:
            if (auto* b = qobject_cast<QCheckBox*>(w)) b->setChecked(c.checked());
            w->update();
            break;
        case Property::Shape:
            if (c.kind() == ControlKind::Window && !c.shapePicture().empty() && c.shapeTransparent())
                w->setMask(pictures_.shape(c.shapePicture(), *c.shapeTransparent()));
            break;
        case Property::ZOrder: w->raise(); break;
        case Property::Picture:
            // A label with a picture shows its caption drawn there, rather than as text.
            if (auto* l = qobject_cast<QLabel*>(w); l && c.kind() != ControlKind::Hyperlink) {
                if (!c.picture().empty())
                    l->setPixmap(pictures_.pixmap(c.picture(), c.transparentColour()));
                else
                    l->setText(QString::fromStdString(c.caption()));
            }
            w->update();
            break;
        case Property::MouseHeld:
        case Property::Canvas: w->update(); break;
        case Property::WindowState:
            if (c.kind() == ControlKind::Window && c.minimised() != w->isMinimized()) {
                const Qt::WindowStates state = w->windowState();
                w->setWindowState(c.minimised() ? (state | Qt::WindowMinimized) : (state & ~Qt::WindowMinimized));
                if (!c.minimised() && w->isVisible()) {
                    w->raise();
                    w->activateWindow();
                }
            }
            break;
        case Property::Tag:
            if (c.kind() == ControlKind::Hyperlink) apply(c, w, Property::Caption);
            break;
        case Property::Interval: break;
    }
    syncing_ = wasSyncing;
}

void QtWindowHost::controlDestroying(Control& c) {
    if (QEventLoop* loop = modalLoops_.value(c.id())) loop->quit();
    auto it = widgets_.find(c.id());
    if (it == widgets_.end()) return;
    QPointer<QWidget> w = *it;
    widgets_.erase(it);
    if (w) {
        controls_.remove(w.data());
        // A handler of this very widget may be running (a button that closes its own
        // window), so the widget goes away once control is back in the event loop.
        w->hide();
#ifdef __GLIBC__
        // A window's pictures and backing store go with it (the splash's, over a
        // megabyte); what they held goes back to the system rather than stay with the
        // allocator for a window that may never open again.
        if (c.kind() == ControlKind::Window)
            QObject::connect(w.data(), &QObject::destroyed, [] { QTimer::singleShot(0, [] { ::malloc_trim(0); }); });
#endif
        w->deleteLater();
    }
    // A closed window's background (the splash's, the about window's) is not kept for a
    // window that may never open again.
    if (c.kind() == ControlKind::Window && !c.picture().empty()) pictures_.forget(c.picture());
    if (c.kind() == ControlKind::Window && onWindowGone) onWindowGone(c.id());
}

void QtWindowHost::runModal(Control& window) {
    QPointer<QWidget> w = widget(window.id());
    if (!w) return;
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->activateWindow();
    // The wait ends when the model destroys the window (its widget is only deleted
    // later), or when the program ends: QCoreApplication::exit() ends every running loop,
    // and a loop started after it returns at once.
    const ControlId id = window.id();
    QEventLoop loop;
    modalLoops_.insert(id, &loop);
    modalWindows_.append(id);
    if (model_.isLive(id)) loop.exec();
    modalWindows_.removeAll(id);
    modalLoops_.remove(id);
}

void QtWindowHost::focusRequested(Control& c) {
    QWidget* w = widget(c.id());
    if (!w) return;
    if (w->isWindow()) {
        w->raise();
        w->activateWindow();
        // A dialog it waits for stays in front of it (a desktop without a window manager
        // would leave the dialog behind the window brought forward).
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != w && top->isVisible() && top->isModal() && top->parentWidget() &&
                top->parentWidget()->window() == w) {
                top->raise();
                top->activateWindow();
                return;
            }
        }
    }
    w->setFocus(Qt::OtherFocusReason);
}

bool QtWindowHost::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Expose) {
        // A window of ours is on screen: the model hears it once, at its first expose.
        auto* shown = qobject_cast<QWindow*>(watched);
        if (shown && shown->isExposed()) {
            for (auto it = widgets_.cbegin(); it != widgets_.cend(); ++it) {
                if (*it && (*it)->isWindow() && (*it)->windowHandle() == shown) {
                    model_.windowShown(it.key());
                    break;
                }
            }
        }
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target) return false;
    // A key event passes this filter once for every widget it propagates to; take it
    // only at its first receiver.
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (target != first) return false;
    const ControlId windowId = controlOf(target->window());
    if (windowId == kNoControl) return false;

    auto* key = static_cast<QKeyEvent*>(event);
    // The handlers expect repeated key-downs and one key-up. X11 servers that cannot
    // repeat a key as presses alone (see askForRepeatsWithoutReleases) send
    // release/press pairs: the releases Qt knows for repeats are dropped.
    if (type == QEvent::KeyRelease && key->isAutoRepeat()) return false;
    int code = 0;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && key->nativeScanCode() != 0)
        code = keyCodeFromX11(key->nativeScanCode());
    if (code == 0) code = keyCodeFromQtKey(key->key());
    if (code == 0) return false;
    int shift = 0;
    if (key->modifiers() & Qt::ShiftModifier) shift |= 1;
    if (key->modifiers() & Qt::ControlModifier) shift |= 2;
    if (key->modifiers() & Qt::AltModifier) shift |= 4;
    if (type == QEvent::KeyPress)
        model_.keyDown(windowId, code, shift);
    else
        model_.keyUp(windowId, code, shift);
    return false;  // a focused edit box still gets its typing
}

}  // namespace varnel::qt
