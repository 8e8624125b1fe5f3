<?xml version="1.0" encoding="windows-1250"?>
<!-- The built-in tree view of a form's data: every element with its name,
     its attributes and its text, nested as the document is. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1250"/>
  <xsl:param name="qnmode"/>
  <xsl:template match="/">
    <div class="tree"><xsl:apply-templates select="*"/></div>
  </xsl:template>
  <xsl:template match="*">
    <xsl:variable name="ref"><xsl:for-each select="ancestor-or-self::*">_<xsl:value-of select="count(preceding-sibling::*) + 1"/></xsl:for-each></xsl:variable>
    <div class="node" qnref="{$ref}">
      <span class="name"><xsl:value-of select="name()"/></span>
      <xsl:for-each select="@*"><span class="attr"><xsl:value-of select="name()"/>=<xsl:value-of select="."/></span></xsl:for-each>
      <xsl:if test="not(*)"><span class="text"><xsl:value-of select="."/></span></xsl:if>
      <xsl:apply-templates select="*"/>
    </div>
  </xsl:template>
</xsl:stylesheet>
