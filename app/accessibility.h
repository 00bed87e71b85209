#pragma once

class QLineEdit;

// Makes assistive technology see field, a read-only line edit, as text that can be read,
// selected and copied but not edited. Qt reports such a field as editable as well as read-only,
// and a screen reader then offers to type into it. The field keeps its own accessible name and
// description.
void ShowAsReadOnlyToAssistiveTechnology(QLineEdit& field);
