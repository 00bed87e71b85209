/*
 * Gives chosen line edits an accessible interface that reports them read-only yet still offers
 * their text, selection and caret. A field is chosen by a dynamic property; the factory tests it
 * when Qt asks for an interface, and answers null for other objects, so that Qt goes on to its
 * other factories. The interface object holds no state of its own, but reads and changes the
 * widget. Property and factory must be in place before Qt builds the interface, so one built
 * earlier is thrown away.
 */
#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QVariant>

namespace {

// The property that marks a field for the factory below.
constexpr char ReadOnlyProperty[] = "quarvelReadOnlyText";

// What a screen reader learns of a read-only field: its text, selection and caret, without the
// editable state. Character positions are those of the text as laid out from the field's start.
class TReadOnlyFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit TReadOnlyFieldAccessible(QLineEdit* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    // The pointer leaves as void*, so it must be cast to the text base first: with two bases,
    // plain this could be the address of the other one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return Field()->text();
        }
        return QAccessibleWidget::text(kind);
    }

    // Index 0 is the one selection a line edit can have; any other index, or no selection, yields
    // the empty range 0..0.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && Field()->hasSelectedText()) {
            *startOffset = Field()->selectionStart();
            *endOffset = Field()->selectionEnd();
        }
    }
    int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            Field()->deselect();
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) {
            // The interface passes an exclusive end, the widget wants a length: 2..5 becomes start
            // 2, length 3.
            Field()->setSelection(startOffset, endOffset - startOffset);
        }
    }
    int cursorPosition() const override { return Field()->cursorPosition(); }
    void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        return Field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Field()->text().size()); }
    QRect characterRect(int offset) const override {
        const QString text = Field()->text();
        // The caret position after the last character has no character, so it gets an empty
        // rectangle too.
        if (offset < 0 || offset >= text.size()) {
            return {};
        }
        const QFontMetrics metrics = Field()->fontMetrics();
        const QRect contents = Field()->contentsRect().marginsRemoved(Field()->textMargins());
        const int left = contents.left() + metrics.horizontalAdvance(text.left(offset));
        const QRect character(left, contents.top(), metrics.horizontalAdvance(text.at(offset)),
                              contents.height());
        // Accessibility works in screen coordinates; offsetAtPoint maps the other way.
        return character.translated(Field()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Field()->cursorPositionAt(Field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // The field keeps its caret in view, so moving the caret does the scrolling; it is left at
        // startIndex.
        Field()->setCursorPosition(endIndex);
        Field()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

  private:
    QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* ReadOnlyFieldFactory(const QString& className, QObject* object) {
    auto* field = qobject_cast<QLineEdit*>(object);
    // Qt asks with the names of the object's class and then its base classes, so a subclass of
    // QLineEdit gets here as well.
    if (className == QLatin1String("QLineEdit") && field != nullptr &&
        field->property(ReadOnlyProperty).toBool()) {
        return new TReadOnlyFieldAccessible(field);
    }
    return nullptr;
}

}  // namespace

void ShowAsReadOnlyToAssistiveTechnology(QLineEdit& field) {
    // A local static is initialised once, so later calls for other fields don't install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(ReadOnlyFieldFactory);
        return true;
    }();
    static_cast<void>(installed);
    // Must precede the query below, in which the factory reads it.
    field.setProperty(ReadOnlyProperty, true);
    // Qt may have made the field's interface already, as its accessible name was set: that one
    // goes, and the next query makes this one.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&field);
    // On a second call for the same field the interface is already ours and stays.
    if (made != nullptr && dynamic_cast<TReadOnlyFieldAccessible*>(made) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}
