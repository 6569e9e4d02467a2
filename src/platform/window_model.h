// The plain model of windows and controls that the subsystems read and write.
//
// Controls are addressed by their layout names inside a window. A front end (the Qt
// layer, or nothing at all on the virtual-time platform) observes the model and mirrors
// it; input comes back through the dispatch functions at the bottom, which both front
// ends and the tests use, so a test presses exactly the same path a user does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnel {

using ControlId = std::uint32_t;  // 0 = no control
inline constexpr ControlId kNoControl = 0;

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class ControlKind {
    Window,
    PictureButton,  // picture with a pressed picture; may be a toggle
    Label,
    TransparentLabel,
    LineEdit,
    CheckBox,
    PictureBox,
    DrawingBoard,
    ComboBox,
    Slider,
    GroupBox,
    PushButton,
    ShapeBox,       // a plain container (the keyboard bed)
    Timer,          // no picture; an interval in ms, 0 = stopped
    FileDialog,     // no picture; its caption is the file name last chosen in it
    Hyperlink,      // its caption is shown as a link to the address in its tag
    MultiLineEdit,  // an edit box of several lines, wrapped, without scroll bars
};

// What changed, so a front end repaints only that.
enum class Property {
    Geometry,
    Visible,
    Enabled,
    Caption,
    Tag,
    Picture,
    Checked,
    MouseHeld,
    ZOrder,
    Interval,
    Items,
    Selection,
    Value,
    Font,
    Colours,
    Canvas,
    Shape,
    Title,
    WindowState,
};

struct FontSpec {
    std::string family;  // layout names such as "宋体"; the front end maps them
    int pixelSize = 12;
    bool bold = false;
    bool operator==(const FontSpec&) const = default;
};

struct Line {
    int x1, y1, x2, y2;
};

class WindowModel;
class Control;

using Handler = std::function<void(Control& source)>;
using KeyHandler = std::function<void(int keyCode, int shift)>;

class Control {
public:
    ControlId id() const { return id_; }
    const std::string& name() const { return name_; }
    ControlKind kind() const { return kind_; }
    ControlId parent() const { return parent_; }
    ControlId window() const { return window_; }
    const std::vector<ControlId>& children() const { return children_; }  // back to front

    const Rect& geometry() const { return geometry_; }
    bool visible() const { return visible_; }
    bool enabled() const { return enabled_; }
    const std::string& caption() const { return caption_; }
    const std::string& tag() const { return tag_; }
    const std::string& picture() const { return picture_; }
    const std::string& pressedPicture() const { return pressedPicture_; }
    const std::optional<Rgb>& transparentColour() const { return transparentColour_; }
    bool checked() const { return checked_; }
    // The picture a user sees now: the pressed one while the mouse holds the control
    // or while a toggle is checked.
    const std::string& shownPicture() const;
    // Where the pointer was at the last press or move this control received, relative
    // to its top-left corner (negative above or left of it).
    const Point& pointer() const { return pointer_; }
    int interval() const { return interval_; }
    const std::vector<std::string>& items() const { return items_; }
    int selection() const { return selection_; }
    int value() const { return value_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    const FontSpec& font() const { return font_; }
    const std::optional<Rgb>& background() const { return background_; }
    const std::optional<Rgb>& foreground() const { return foreground_; }
    const std::vector<Line>& canvasLines() const { return canvasLines_; }
    const Rgb& pen() const { return pen_; }
    // Picture boxes: the bytes of a picture file (JPG, GIF, BMP; an animated GIF plays),
    // placed by the display mode: 0 top-left and unscaled, 1 tiled, 2 centred, any other
    // value as 0. Without bytes, or when the front end cannot show them, the box shows its
    // design picture, picture(), if it has one.
    const std::shared_ptr<const std::string>& pictureData() const { return pictureData_; }
    int displayMode() const { return displayMode_; }
    // Windows only.
    const std::string& title() const { return caption_; }
    const std::string& shapePicture() const { return shapePicture_; }
    const std::optional<Rgb>& shapeTransparent() const { return shapeTransparent_; }
    bool modal() const { return modal_; }
    bool borderless() const { return borderless_; }
    void setBorderless(bool b) { borderless_ = b; }
    // Minimised to the desktop's task bar; independent of visible, as on the desktop.
    bool minimised() const { return minimised_; }
    void setMinimised(bool m);

    void setGeometry(Rect r);
    void setLeft(int left);
    void setTop(int top);
    void setSize(int width, int height);
    void setVisible(bool v);
    void setEnabled(bool e);
    void setCaption(std::string text);
    void setTag(std::string tag);
    void setPicture(std::string name);
    void setPressedPicture(std::string name);
    void setTransparentColour(std::optional<Rgb> colour);
    void setChecked(bool c);
    void setToggle(bool t) { toggle_ = t; }
    void setInterval(int ms);
    void setItems(std::vector<std::string> items);
    void addItem(std::string item);
    void setSelection(int index);
    void setRange(int minimum, int maximum);
    void setValue(int v);  // a slider: clamps to its range and runs onChange when it moved
    void setFont(FontSpec f);
    void setColours(std::optional<Rgb> background, std::optional<Rgb> foreground);
    void setPen(Rgb colour) { pen_ = colour; }
    void setPictureData(std::shared_ptr<const std::string> bytes);  // nullptr: none
    void setDisplayMode(int mode);
    void clearCanvas();
    void drawLine(int x1, int y1, int x2, int y2);
    void bringToFront();
    void setShape(std::string picture, std::optional<Rgb> transparent);

    // Event handlers; copies of a control share them.
    Handler onClick, onMouseDown, onMouseUp, onMouseMove, onTick, onChange;
    KeyHandler onKeyDown, onKeyUp;       // windows
    std::function<void()> onClose;       // windows: runs before the window goes away
    std::function<void()> onDeactivate;  // windows: another window became the active one
    // Windows: the window is on the user's screen for the first time (mapped and drawn,
    // which comes a while after it is made visible, once the event loop runs).
    std::function<void()> onShown;

private:
    friend class WindowModel;
    void changed(Property p);

    WindowModel* model_ = nullptr;
    ControlId id_ = kNoControl, parent_ = kNoControl, window_ = kNoControl;
    std::string name_;
    ControlKind kind_ = ControlKind::Label;
    std::vector<ControlId> children_;
    Rect geometry_;
    Point pointer_;
    bool visible_ = true, enabled_ = true, checked_ = false, toggle_ = false;
    bool mouseHeld_ = false, modal_ = false, borderless_ = false, minimised_ = false, shown_ = false;
    std::string caption_, tag_, picture_, pressedPicture_, shapePicture_;
    std::optional<Rgb> transparentColour_, shapeTransparent_, background_, foreground_;
    int interval_ = 0, selection_ = -1, value_ = 0, minimum_ = 0, maximum_ = 0;
    std::vector<std::string> items_;
    FontSpec font_;
    std::vector<Line> canvasLines_;
    Rgb pen_{0, 0, 0};
    std::shared_ptr<const std::string> pictureData_;
    int displayMode_ = 0;
};

// A front end or a service that wants to know what changes in the model.
class ModelObserver {
public:
    virtual ~ModelObserver() = default;
    virtual void controlCreated(Control&) {}
    virtual void controlChanged(Control&, Property) {}
    virtual void controlDestroying(Control&) {}
    // A window asked to be shown modally: the call returns when the window is gone
    // (the Qt layer runs a nested event loop; the virtual-time platform returns at once).
    virtual void runModal(Control&) {}
    // A window or control asked for the keyboard focus.
    virtual void focusRequested(Control&) {}
};

class WindowModel {
public:
    WindowModel();
    ~WindowModel();
    WindowModel(const WindowModel&) = delete;
    WindowModel& operator=(const WindowModel&) = delete;

    void addObserver(ModelObserver* o);
    void removeObserver(ModelObserver* o);

    Control& createWindow(std::string name, Rect clientGeometry, std::string title);
    Control& create(ControlId parent, std::string name, ControlKind kind, Rect geometry);
    // A run-time copy of a control: same parent, properties, pictures and handlers,
    // placed just in front of the original. Its name is the original's with "#n".
    Control& copy(ControlId original);
    void destroy(ControlId id);  // a window takes its controls with it

    // nullptr when the control no longer exists.
    Control* find(ControlId id);
    const Control* find(ControlId id) const;
    bool isLive(ControlId id) const { return find(id) != nullptr; }
    // By layout name inside a window (the first created of that name).
    Control* find(ControlId window, const std::string& name);
    Control& get(ControlId window, const std::string& name);  // throws when missing
    Control* findWindow(const std::string& name);
    // The control in `container` whose tag equals `tag`, or nullptr.
    Control* findByTag(ControlId container, const std::string& tag);

    // Windows.
    void showModal(ControlId window);
    void close(ControlId window);  // runs onClose, then destroys it
    void requestFocus(ControlId id);

    // Input, as a front end or a test delivers it.
    void keyDown(ControlId window, int keyCode, int shift = 0);
    void keyUp(ControlId window, int keyCode, int shift = 0);
    void deactivate(ControlId window);
    // The front end saw the window on screen; its onShown runs the first time only.
    void windowShown(ControlId window);
    void mouseDown(ControlId id, Point at = {});
    // The pointer moved to `at` (relative to control `id`). While a control holds the
    // mouse capture the move goes to that control instead, its position relative to it.
    void mouseMove(ControlId id, Point at);
    // `inside`: the button went up over the control it went down on, which makes a click.
    // While a control holds the mouse capture the release goes to it.
    void mouseUp(ControlId id, bool inside = true);
    void click(ControlId id);  // a whole click: down and up inside
    // Mouse capture: every pointer move goes to `id` until the capture is released,
    // wherever the pointer is. A front end whose press already holds the mouse for the
    // pressed control until its release (as Qt's does) gives the same.
    void captureMouse(ControlId id) { captured_ = id; }
    void releaseMouseCapture() { captured_ = kNoControl; }
    ControlId mouseCapture() const { return isLive(captured_) ? captured_ : kNoControl; }
    // A message box or a modal window takes the pointer from whatever holds it: the button
    // goes up over the box, never over the control that was pressed. So the press in
    // progress ends here: the control held (and the one holding the capture) gets its
    // release, outside it (no click), and the capture is released.
    void endMousePress();
    // The user chose an item of a list: the selection changes and onChange runs.
    void select(ControlId id, int index);
    // `dueUs`: when the tick was due on the program's clock (it may run a little later).
    void tick(ControlId timer, std::optional<std::int64_t> dueUs = std::nullopt);
    // While a tick handler runs: when that tick was due, if its driver said.
    std::optional<std::int64_t> tickDueUs() const { return tickDueUs_; }

private:
    friend class Control;
    void notify(Control& c, Property p);
    static std::string nameKey(ControlId window, const std::string& name);
    void indexName(const Control& c);
    Point windowPosition(const Control& c) const;  // the control's top-left in its window
    ControlId nextId_ = 1;
    ControlId captured_ = kNoControl;
    std::unordered_map<ControlId, std::unique_ptr<Control>> controls_;
    std::unordered_map<std::string, ControlId> byName_;  // window + name -> first control of that name
    std::vector<ModelObserver*> observers_;
    std::optional<std::int64_t> tickDueUs_;
};

}  // namespace varnel
