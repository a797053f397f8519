#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// One folder or note of the notes tree, as the sidebar shows it. Two nodes are equal when they stand for the same
// path; every rebuild of the tree makes new identifiers.
struct FileTreeNode
{
    QUuid id;
    QString path; // absolute path of the folder or note file
    QString name; // a folder's name; a note's file name without ".blocknote"
    bool isFolder = false;
    QList<FileTreeNode> children; // a folder's contents; empty for a note

    friend bool operator==(const FileTreeNode& a, const FileTreeNode& b) { return a.path == b.path; }
};

inline size_t qHash(const FileTreeNode& node, size_t seed = 0)
{
    return qHash(node.path, seed);
}
