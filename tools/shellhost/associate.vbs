' Associates every format that the plug-ins offer with the archive folder: type name and folder
' class, so that a file of the format opens as a folder, and the context menu. Prints the formats.
' Hangs Explorer's menus on files, folders and drives too, as a user would in the settings.
Const AssocTypeName = 1, AssocFolderClass = 2, AssocContextMenu = &H20, AssocDragDropMenu = &H40
Set manager = CreateObject("Quillbox.Manager")
For Each format In manager.AvailableFormats
    manager.AssociatedWith(format) = manager.AssociatedWith(format) Or AssocTypeName Or AssocFolderClass Or AssocContextMenu
    WScript.Echo format
Next
manager.AssociatedWith("file") = manager.AssociatedWith("file") Or AssocContextMenu
manager.AssociatedWith("directory") = manager.AssociatedWith("directory") Or AssocContextMenu Or AssocDragDropMenu
manager.AssociatedWith("folder") = manager.AssociatedWith("folder") Or AssocContextMenu Or AssocDragDropMenu
manager.AssociatedWith("drive") = manager.AssociatedWith("drive") Or AssocDragDropMenu
