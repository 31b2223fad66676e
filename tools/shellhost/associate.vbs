' Associates every format that the plug-ins offer with the archive folder: type name and folder
' class, so that a file of the format opens as a folder. Prints the formats.
Set manager = CreateObject("Quillbox.Manager")
For Each format In manager.AvailableFormats
    manager.AssociatedWith(format) = manager.AssociatedWith(format) Or 3
    WScript.Echo format
Next
