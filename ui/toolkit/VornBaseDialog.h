#pragma once

#include <QDialog>

// The base of the small dialogs: a QDialog (Enter presses the default button, Escape and the window's
// close button reject, exec() runs it modally) that builds its controls once (OnCreate) and routes every
// way of closing through OnClose, so that a dialog decides itself what closing means and tells its
// owner. A dialog ends with Finish (accepted or rejected), which hides it and emits finished().
class VornBaseDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornBaseDialog)

public:
    // The size is the least the dialog takes; the title is also its object name.
    VornBaseDialog(QWidget* parent, int width, int height, const QString& title);
    ~VornBaseDialog() override;

    // Builds the controls (OnCreate) once, then shows the dialog unless asked to stay hidden.
    void Create(bool show);
    // Brings the dialog to the front, inside the screen, active.
    virtual void Show();

    // Escape, the window's close button and reject() all close the dialog the dialog's way, once: a
    // dialog that has finished ignores them until it is shown again.
    void reject() override;

protected:
    virtual void OnCreate() {}
    // Default: rejected.
    virtual void OnClose();
    virtual void OnActivate() {}
    virtual void OnSize() {}

    // Ends the dialog with the result (QDialog::Accepted or Rejected).
    void Finish(int result);
    // The larger of the least size and what the layout needs; fixed unless resizable.
    void FitToLayout(QSize least, bool resizable = false);

    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_created = false;
    bool m_finished = false;
};
