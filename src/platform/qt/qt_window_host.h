// The Qt layer: mirrors the window model onto Qt widgets and feeds the user's input
// back to the model's dispatch functions, so that the subsystems' handlers run exactly
// as they do on the virtual-time platform.
#pragma once

#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/qt/picture_store.h"
#include "platform/window_model.h"

namespace varnel::qt {

class QtWindowHost final : public QObject, public ModelObserver {
    Q_OBJECT
public:
    QtWindowHost(WindowModel& model, PictureStore& pictures);
    ~QtWindowHost() override;

    // The widget that shows a control; nullptr for timers and unknown ids.
    QWidget* widget(ControlId id) const;
    // The window a dialog opened now belongs to: the innermost modal window still waited
    // for (the registry tool, the settings), otherwise `fallback`'s.
    QWidget* dialogParent(ControlId fallback) const;
    ControlId controlOf(const QWidget* w) const;
    WindowModel& model() { return model_; }
    PictureStore& pictures() { return pictures_; }

    // Told when a window of the model is gone (main() ends the event loop on mainWindow).
    std::function<void(ControlId window)> onWindowGone;

    void controlCreated(Control& c) override;
    void controlChanged(Control& c, Property p) override;
    void controlDestroying(Control& c) override;
    void runModal(Control& window) override;
    void focusRequested(Control& c) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(Control& c, QWidget* w, Property p);
    void applyAll(Control& c, QWidget* w);
    QWidget* make(Control& c, QWidget* parent);

    WindowModel& model_;
    PictureStore& pictures_;
    QHash<ControlId, QPointer<QWidget>> widgets_;
    QHash<const QWidget*, ControlId> controls_;
    bool syncing_ = false;                      // set while the model is written into a widget
    QHash<ControlId, QEventLoop*> modalLoops_;  // the waits of runModal, by window
    QList<ControlId> modalWindows_;             // the same windows, innermost last
};

}  // namespace varnel::qt
