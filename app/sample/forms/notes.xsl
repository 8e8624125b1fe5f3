<?xml version="1.0" encoding="windows-1250"?>
<!-- Every note of the sample's data as a field bound to its element. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1250"/>
  <xsl:param name="qnmode"/>
  <xsl:template match="/">
    <h3>Poznámky</h3>
    <xsl:for-each select="notes/note">
      <p><input type="text" qnref="_1_{position()}" qnfield="note{position()}" value="{.}"/></p>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
