#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

// "Allow this browser extension to hand downloads to Brellin?": asked the first time an extension page
// of an origin never allowed connects to the browser link, with the browser and the origin. An allowed
// extension may have Brellin fetch any address with any headers, so "Don't allow" is the default, and
// closing the dialog answers it too.
class VornOriginWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornOriginWindow)

public:
    static constexpr const char* QUESTION = "Allow this browser extension to hand downloads to Brellin?";

    // answered(origin, allowed) runs once, when the user answers or closes the dialog.
    VornOriginWindow(QWidget* parent, std::string origin, const std::string& userAgent,
                     std::function<void(const std::string&, bool)> answered);

    const std::string& Origin() const { return m_origin; }
    QString BrowserText() const;
    QPushButton* AllowButton() const { return m_allowButton; }
    QPushButton* RefuseButton() const { return m_refuseButton; }

protected:
    void done(int result) override;

private:
    std::string m_origin;
    std::function<void(const std::string&, bool)> m_answered;
    QLabel* m_browser = nullptr;
    QPushButton* m_allowButton = nullptr;
    QPushButton* m_refuseButton = nullptr;
};
