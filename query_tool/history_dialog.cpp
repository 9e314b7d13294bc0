#include "history_dialog.h"

#include "window_kit.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

namespace gps::query {

namespace {

// A value as one line of the grid: line breaks and other control characters
// would break the row's height; they show as the symbols for them.
QString shown(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7f)
            out += QChar(char16_t(0x2421));
        else
            out += c;
    }
    return out;
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(shown(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The whole value, as stored, for a value the column cuts off.
    item->setToolTip(text);
    return item;
}

}  // namespace

HistoryDialog::HistoryDialog(Kind kind, std::vector<HistoryEntry> entries, bool more, QWidget* parent)
    : QDialog(parent), kind_(kind), entries_(std::move(entries)) {
    const bool versions = kind == Kind::Versions;
    setObjectName(versions ? QStringLiteral("HistoryDialog") : QStringLiteral("DeletedDialog"));
    setWindowTitle(versions ? QStringLiteral("记录历史") : QStringLiteral("已删除的记录"));
    setFont(uiFont());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(twips(12600), twips(6300));

    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("HistoryGrid"));
    placeTwips(table_, 120, 120, 12360, 5280);
    QStringList headers{QStringLiteral("时间"), QStringLiteral("用户"),
                        versions ? QStringLiteral("操作") : idColumnName()};
    for (const QString& name : fieldNames()) headers << name;
    table_->setColumnCount(static_cast<int>(headers.size()));
    table_->setHorizontalHeaderLabels(headers);
    table_->setRowCount(static_cast<int>(entries_.size()));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->horizontalHeader()->setHighlightSections(false);

    // A field that differs from the version before (the next row down) is marked:
    // bold on a light background.
    QFont changedFont = uiFont();
    changedFont.setBold(true);
    const QBrush changedBrush(QColor(255, 236, 170));
    for (size_t i = 0; i < entries_.size(); ++i) {
        const HistoryEntry& e = entries_[i];
        const int row = static_cast<int>(i);
        table_->setItem(row, 0, cell(e.time));
        table_->setItem(row, 1, cell(e.user));
        table_->setItem(row, 2, cell(versions ? e.operation : QString::number(e.id)));
        const HistoryEntry* before = versions && i + 1 < entries_.size() ? &entries_[i + 1] : nullptr;
        for (int k = 0; k < kFieldCount; ++k) {
            QTableWidgetItem* item = cell(e.fields[static_cast<size_t>(k)]);
            if (before && before->fields[static_cast<size_t>(k)] != e.fields[static_cast<size_t>(k)]) {
                item->setFont(changedFont);
                item->setBackground(changedBrush);
                item->setData(Qt::UserRole, true);  // changed, for whoever reads the grid
            }
            table_->setItem(row, kLeadingColumns + k, item);
        }
    }
    // The platform gives views and buttons fonts of their own: the window's is set
    // on each.
    for (QWidget* w : findChildren<QWidget*>()) w->setFont(uiFont());
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->resizeColumnsToContents();
    // The time whole; a long value is cut at a width and shown whole in its tip.
    for (int c = 1; c < table_->columnCount(); ++c) {
        table_->setColumnWidth(c, std::min(table_->columnWidth(c), twips(2400)));
    }

    QString note;
    if (entries_.empty()) {
        note = versions ? QStringLiteral("此记录没有历史（它在记录历史之前已经存在，且之后未被改动）。")
                        : QStringLiteral("没有已删除的记录。");
    } else if (more) {
        note = QStringLiteral("仅列出最近的 %1 条。").arg(entries_.size());
    }
    QLabel* label = addLabel(this, "HistoryNote", note, 120, 5520, 7800, 300);
    label->setWordWrap(false);

    label->setFont(uiFont());
    restore_ =
        addButton(this, "RestoreButton", versions ? QStringLiteral("恢复此版本") : QStringLiteral("恢复"),
                  8880, 5520, 1800, 375);
    QPushButton* close = addButton(this, "CloseButton", QStringLiteral("关闭"), 10800, 5520, 1680, 375);
    restore_->setFont(uiFont());
    close->setFont(uiFont());
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (chosen()) accept();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryDialog::updateButton);
    if (!entries_.empty()) table_->selectRow(0);
    updateButton();
    applyWindowStyle(this);
}

std::optional<HistoryEntry> HistoryDialog::chosen() const {
    const QList<QTableWidgetItem*> picked = table_->selectedItems();
    if (picked.isEmpty()) return std::nullopt;
    const int row = picked.front()->row();
    if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return std::nullopt;
    return entries_[static_cast<size_t>(row)];
}

void HistoryDialog::updateButton() {
    // A version of 删除 holds the record as it stood before: it is restored as any
    // other, so every row may be chosen.
    restore_->setEnabled(chosen().has_value());
}

}  // namespace gps::query
