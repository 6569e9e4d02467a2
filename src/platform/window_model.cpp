/*
 * The window model is a tree of controls that WindowModel owns by id, each control holding its own
 * state and handlers. Every Control setter reports its change to the model, which passes it to
 * each observer; creation, destruction, modal runs and focus requests reach the observers the same
 * way. Input arrives through calls such as mouseDown, mouseUp, select and tick, which update state
 * and then run the control's handlers. Because a handler may destroy controls or change the
 * observer list, the model copies handlers and observer lists before calling them and looks
 * controls up again afterwards.
 */
#include "platform/window_model.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace varnel {

// ---- Control -------------------------------------------------------------------------

const std::string& Control::shownPicture() const {
    // The pressed picture is shown while the control is held or checked, and only if one is set;
    // otherwise the normal picture is shown.
    if ((mouseHeld_ || checked_) && !pressedPicture_.empty()) return pressedPicture_;
    return picture_;
}

void Control::changed(Property p) {
    // A control whose model has been destroyed has model_ cleared and reports nothing.
    if (model_) model_->notify(*this, p);
}

void Control::setGeometry(Rect r) {
    // An unchanged value sends no notification. Most setters follow this rule; setTag,
    // setTransparentColour, setRange, setFont, setColours and the canvas calls notify every time.
    if (geometry_ == r) return;
    geometry_ = r;
    changed(Property::Geometry);
}
// Each partial setter builds the whole rectangle, so one change gives one Geometry notification.
void Control::setLeft(int left) { setGeometry({left, geometry_.top, geometry_.width, geometry_.height}); }
void Control::setTop(int top) { setGeometry({geometry_.left, top, geometry_.width, geometry_.height}); }
void Control::setSize(int w, int h) { setGeometry({geometry_.left, geometry_.top, w, h}); }

void Control::setVisible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    changed(Property::Visible);
}
void Control::setMinimised(bool m) {
    if (minimised_ == m) return;
    minimised_ = m;
    changed(Property::WindowState);
}
void Control::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    changed(Property::Enabled);
}
void Control::setCaption(std::string text) {
    if (caption_ == text) return;
    caption_ = std::move(text);
    // A window's caption is its title and is reported as Title; every other kind reports Caption.
    changed(kind_ == ControlKind::Window ? Property::Title : Property::Caption);
}
void Control::setTag(std::string tag) {
    tag_ = std::move(tag);
    changed(Property::Tag);
}
void Control::setPicture(std::string name) {
    if (picture_ == name) return;
    picture_ = std::move(name);
    changed(Property::Picture);
}
void Control::setPressedPicture(std::string name) {
    if (pressedPicture_ == name) return;
    pressedPicture_ = std::move(name);
    changed(Property::Picture);
}
void Control::setPictureData(std::shared_ptr<const std::string> bytes) {
    if (pictureData_ == bytes) return;
    pictureData_ = std::move(bytes);
    changed(Property::Picture);
}
void Control::setDisplayMode(int mode) {
    if (displayMode_ == mode) return;
    displayMode_ = mode;
    changed(Property::Picture);
}
void Control::setTransparentColour(std::optional<Rgb> colour) {
    transparentColour_ = colour;
    changed(Property::Picture);
}
void Control::setChecked(bool c) {
    if (checked_ == c) return;
    checked_ = c;
    changed(Property::Checked);
}
void Control::setInterval(int ms) {
    // Setting an interval always restarts the period, even with the same value.
    interval_ = std::max(0, ms);
    changed(Property::Interval);
}
void Control::setItems(std::vector<std::string> items) {
    items_ = std::move(items);
    // Only a selection past the new end is reset: selection 4 with three new items becomes -1,
    // while -1 stays -1.
    if (selection_ >= static_cast<int>(items_.size())) selection_ = -1;
    changed(Property::Items);
}
void Control::addItem(std::string item) {
    items_.push_back(std::move(item));
    // Adding an item keeps the current selection.
    changed(Property::Items);
}
void Control::setSelection(int index) {
    // A list takes any selection a caller sets, like the hidden lists whose selection is
    // the program number; a front end shows nothing for an index outside the items.
    if (selection_ == index) return;
    selection_ = index;
    changed(Property::Selection);
}
void Control::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    // A reversed range collapses: setRange(10, 5) gives minimum 10, maximum 10, and the value is
    // clamped to 10.
    maximum_ = std::max(minimum, maximum);
    value_ = std::clamp(value_, minimum_, maximum_);
    changed(Property::Value);
}
void Control::setValue(int v) {
    // Only sliders clamp; other kinds keep any value. onChange runs only on a real change, after
    // the observers are told.
    if (kind_ == ControlKind::Slider) v = std::clamp(v, minimum_, maximum_);
    if (value_ == v) return;
    value_ = v;
    changed(Property::Value);
    if (onChange) onChange(*this);
}
void Control::setFont(FontSpec f) {
    font_ = std::move(f);
    changed(Property::Font);
}
void Control::setColours(std::optional<Rgb> background, std::optional<Rgb> foreground) {
    background_ = background;
    foreground_ = foreground;
    changed(Property::Colours);
}
void Control::clearCanvas() {
    canvasLines_.clear();
    changed(Property::Canvas);
}
void Control::drawLine(int x1, int y1, int x2, int y2) {
    canvasLines_.push_back({x1, y1, x2, y2});
    changed(Property::Canvas);
}
void Control::bringToFront() {
    // A control whose parent cannot be found (a window, for one) has no sibling order to change.
    if (!model_) return;
    Control* p = model_->find(parent_);
    if (!p) return;
    auto& c = p->children_;
    // Moved to the end of its parent's children; the end of the list is the front.
    c.erase(std::remove(c.begin(), c.end(), id_), c.end());
    c.push_back(id_);
    changed(Property::ZOrder);
}
void Control::setShape(std::string picture, std::optional<Rgb> transparent) {
    shapePicture_ = std::move(picture);
    shapeTransparent_ = transparent;
    changed(Property::Shape);
}

// ---- WindowModel ---------------------------------------------------------------------

WindowModel::WindowModel() = default;
WindowModel::~WindowModel() {
    // Cleared before the controls are destroyed, so any setter called while a control is torn down
    // reaches no model.
    for (auto& [id, c] : controls_) c->model_ = nullptr;
}

void WindowModel::addObserver(ModelObserver* o) { observers_.push_back(o); }
void WindowModel::removeObserver(ModelObserver* o) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void WindowModel::notify(Control& c, Property p) {
    // Observers may add or remove observers while being told; walk a copy.
    auto list = observers_;
    for (auto* o : list) o->controlChanged(c, p);
}

std::string WindowModel::nameKey(ControlId window, const std::string& name) {
    // The separator keeps window ids and names apart: window 1 with name "2x" gives "1\x1f2x",
    // while window 12 with name "x" gives "12\x1fx".
    return std::to_string(window) + '\x1f' + name;
}

void WindowModel::indexName(const Control& c) {
    // emplace never overwrites, so a second control with the same name in the same window cannot
    // be found by name.
    byName_.emplace(nameKey(c.window_, c.name_), c.id_);  // keeps the first of a name
}

Control& WindowModel::createWindow(std::string name, Rect geometry, std::string title) {
    auto c = std::make_unique<Control>();
    Control& w = *c;
    w.model_ = this;
    w.id_ = nextId_++;
    // A window is its own window, so its children inherit its id and their names are keyed under
    // it.
    w.window_ = w.id_;
    w.name_ = std::move(name);
    w.kind_ = ControlKind::Window;
    w.geometry_ = geometry;
    w.caption_ = std::move(title);
    w.visible_ = false;  // a window is shown explicitly
    indexName(w);
    controls_.emplace(w.id_, std::move(c));
    auto list = observers_;
    for (auto* o : list) o->controlCreated(w);
    return w;
}

Control& WindowModel::create(ControlId parentId, std::string name, ControlKind kind, Rect geometry) {
    Control* parent = find(parentId);
    // An unknown parent is a programming error and throws std::logic_error.
    if (!parent) throw std::logic_error("create: no parent for " + name);
    auto c = std::make_unique<Control>();
    Control& ctl = *c;
    ctl.model_ = this;
    ctl.id_ = nextId_++;
    ctl.parent_ = parentId;
    ctl.window_ = parent->window_;
    ctl.name_ = std::move(name);
    ctl.kind_ = kind;
    ctl.geometry_ = geometry;
    // A check box flips its own state when clicked, before its handler runs.
    ctl.toggle_ = kind == ControlKind::CheckBox;
    // Appended last, so a new control starts in front of its siblings.
    parent->children_.push_back(ctl.id_);
    indexName(ctl);
    controls_.emplace(ctl.id_, std::move(c));
    auto list = observers_;
    for (auto* o : list) o->controlCreated(ctl);
    return ctl;
}

Control& WindowModel::copy(ControlId originalId) {
    Control* original = find(originalId);
    // Windows cannot be copied; only controls that have a parent can.
    if (!original || original->kind_ == ControlKind::Window) throw std::logic_error("copy: not a control");
    Control* parent = find(original->parent_);
    // The copy takes the original's state and handlers; its id, children, held state and name are
    // then reset. Copying "btn" as id 17 names it "btn#17". The copy is not added to the name
    // index, so it is reached by id or by tag.
    auto c = std::make_unique<Control>(*original);
    Control& ctl = *c;
    ctl.id_ = nextId_++;
    ctl.children_.clear();
    ctl.mouseHeld_ = false;
    ctl.name_ = original->name_ + "#" + std::to_string(ctl.id_);
    // Just in front of the control it copies, behind everything that was in front of it:
    // copies made later never cover controls that were raised before them.
    auto& siblings = parent->children_;
    siblings.insert(std::find(siblings.begin(), siblings.end(), originalId) + 1, ctl.id_);
    controls_.emplace(ctl.id_, std::move(c));
    auto list = observers_;
    for (auto* o : list) o->controlCreated(ctl);
    return ctl;
}

void WindowModel::destroy(ControlId id) {
    Control* c = find(id);
    if (!c) return;
    // Children first, front to back, so an observer never sees an orphan.
    auto kids = c->children_;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) destroy(*it);
    auto list = observers_;
    // Observers are told while the control is still in its parent's list and in the map.
    for (auto* o : list) o->controlDestroying(*c);
    if (Control* p = find(c->parent_)) {
        auto& pc = p->children_;
        pc.erase(std::remove(pc.begin(), pc.end(), id), pc.end());
    }
    auto named = byName_.find(nameKey(c->window_, c->name_));
    // The name entry is removed only if it points to this control, so an entry kept for an earlier
    // control of the same name survives.
    if (named != byName_.end() && named->second == id) byName_.erase(named);
    controls_.erase(id);
}

Control* WindowModel::find(ControlId id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
}
const Control* WindowModel::find(ControlId id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
}

Control* WindowModel::find(ControlId window, const std::string& name) {
    auto it = byName_.find(nameKey(window, name));
    return it == byName_.end() ? nullptr : find(it->second);
}

Control& WindowModel::get(ControlId window, const std::string& name) {
    Control* c = find(window, name);
    if (!c) throw std::logic_error("no control named " + name);
    return *c;
}

Control* WindowModel::findWindow(const std::string& name) {
    // A linear search that returns the first window with this name in the map's iteration order.
    for (auto& [id, c] : controls_)
        if (c->kind_ == ControlKind::Window && c->name_ == name) return c.get();
    return nullptr;
}

Control* WindowModel::findByTag(ControlId container, const std::string& tag) {
    Control* p = find(container);
    if (!p) return nullptr;
    // Searches only direct children, from back to front, and returns the first match.
    for (ControlId id : p->children_) {
        Control* c = find(id);
        if (c && c->tag_ == tag) return c;
    }
    return nullptr;
}

void WindowModel::showModal(ControlId window) {
    Control* w = find(window);
    if (!w) return;
    endMousePress();  // the window takes the pointer, as a message box does
    // Looked up again because the mouse-up handlers that endMousePress runs may have destroyed the
    // window.
    w = find(window);
    if (!w) return;
    w->modal_ = true;
    w->setVisible(true);
    auto list = observers_;
    for (auto* o : list) {
        // The remaining observers are skipped once isLive reports the window gone.
        if (!isLive(window)) break;
        o->runModal(*w);
    }
}

void WindowModel::close(ControlId window) {
    Control* w = find(window);
    if (!w) return;
    if (w->onClose) {
        auto handler = w->onClose;  // the handler may outlive nothing but itself
        handler();
    }
    // The window is destroyed whatever onClose did, as long as it still exists.
    destroy(window);
}

void WindowModel::requestFocus(ControlId id) {
    Control* c = find(id);
    if (!c) return;
    auto list = observers_;
    for (auto* o : list) o->focusRequested(*c);
}

void WindowModel::keyDown(ControlId window, int keyCode, int shift) {
    Control* w = find(window);
    if (w && w->onKeyDown) w->onKeyDown(keyCode, shift);
}

void WindowModel::keyUp(ControlId window, int keyCode, int shift) {
    Control* w = find(window);
    if (w && w->onKeyUp) w->onKeyUp(keyCode, shift);
}

void WindowModel::deactivate(ControlId window) {
    Control* w = find(window);
    if (w && w->onDeactivate) {
        auto handler = w->onDeactivate;
        handler();
    }
}

void WindowModel::windowShown(ControlId window) {
    Control* w = find(window);
    // onShown runs once per window. shown_ is set before the handler, so a nested windowShown call
    // does nothing.
    if (!w || w->kind_ != ControlKind::Window || w->shown_) return;
    w->shown_ = true;
    if (w->onShown) {
        auto handler = w->onShown;
        handler();
    }
}

void WindowModel::endMousePress() {
    std::vector<ControlId> held;
    // The capture holder comes first, then every other held control, each listed once.
    if (ControlId holder = mouseCapture(); holder != kNoControl) held.push_back(holder);
    for (const auto& [id, c] : controls_)
        if (c->mouseHeld_ && std::find(held.begin(), held.end(), id) == held.end()) held.push_back(id);
    // Capture is released before any handler runs, so the handlers see no holder.
    releaseMouseCapture();
    for (ControlId id : held) {
        Control* c = find(id);  // an earlier release may have destroyed it
        if (!c) continue;
        c->mouseHeld_ = false;
        c->changed(Property::MouseHeld);
        if (c->onMouseUp) {
            auto handler = c->onMouseUp;
            handler(*c);
        }
    }
    releaseMouseCapture();  // in case a release handler took it again
}

void WindowModel::mouseDown(ControlId id, Point at) {
    Control* c = find(id);
    // A missing or disabled control ignores the press. The pointer is stored in the control's own
    // coordinates.
    if (!c || !c->enabled_) return;
    c->pointer_ = at;
    c->mouseHeld_ = true;
    c->changed(Property::MouseHeld);
    if (c->onMouseDown) {
        auto handler = c->onMouseDown;
        handler(*c);
    }
}

Point WindowModel::windowPosition(const Control& c) const {
    Point p;
    // Adds up offsets up to the window: a button at (10,5) inside a panel at (100,40) gives
    // (110,45).
    for (const Control* k = &c; k && k->kind_ != ControlKind::Window; k = find(k->parent_)) {
        p.x += k->geometry_.left;
        p.y += k->geometry_.top;
    }
    return p;
}

void WindowModel::mouseMove(ControlId id, Point at) {
    Control* c = find(id);
    if (!c) return;
    if (Control* holder = find(mouseCapture()); holder && holder != c) {
        const Point from = windowPosition(*c), to = windowPosition(*holder);
        // Moves the point into the holder's coordinates. The point (3,4) over a control at window
        // position (110,45), with the holder at (20,20), becomes (93,29).
        at = {at.x + from.x - to.x, at.y + from.y - to.y};
        c = holder;
    }
    // The enabled check applies to the control that receives the move, which is the holder when
    // one exists.
    if (!c->enabled_) return;
    c->pointer_ = at;
    if (c->onMouseMove) {
        auto handler = c->onMouseMove;
        handler(*c);
    }
}

void WindowModel::mouseUp(ControlId id, bool inside) {
    Control* c = find(id);
    if (!c) return;
    if (Control* holder = find(mouseCapture()); holder && holder != c) {
        c = holder;  // released over another control: no click on the holder
        id = holder->id_;
        inside = false;
    }
    // Read before it is cleared, to tell whether the press began on this control.
    bool wasHeld = c->mouseHeld_;
    c->mouseHeld_ = false;
    c->changed(Property::MouseHeld);
    if (c->onMouseUp) {
        auto handler = c->onMouseUp;
        handler(*c);
    }
    c = find(id);  // the handler may have destroyed it
    // A click needs a press that began on this control, a release inside it, and a control that is
    // still enabled after onMouseUp.
    if (!c || !wasHeld || !inside || !c->enabled_) return;
    // A check box flips before onClick runs, so the handler reads the new state.
    if (c->toggle_) c->setChecked(!c->checked_);
    if (c->onClick) {
        auto handler = c->onClick;
        handler(*c);
    }
}

void WindowModel::click(ControlId id) {
    // A full press and release. On a disabled control mouseDown does nothing, so mouseUp finds it
    // not held and no click follows.
    mouseDown(id);
    mouseUp(id, true);
}

void WindowModel::select(ControlId id, int index) {
    Control* c = find(id);
    // onChange runs even when the index equals the current selection, although setSelection then
    // tells no observer.
    if (!c || !c->enabled_) return;
    c->setSelection(index);
    if (c->onChange) {
        auto handler = c->onChange;
        handler(*c);
    }
}

void WindowModel::tick(ControlId timer, std::optional<std::int64_t> dueUs) {
    Control* c = find(timer);
    if (c && c->onTick) {
        auto handler = c->onTick;
        // A modal loop inside the handler may run other ticks: each sees its own.
        const auto outer = std::exchange(tickDueUs_, dueUs);
        handler(*c);
        // Restored afterwards, so the outer handler sees its own due time again once a nested tick
        // returns.
        tickDueUs_ = outer;
    }
}

}  // namespace varnel
